import { useState } from 'react';
import { Group, Loader, Skeleton, Stack, Text, Title } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { getConfig } from '../../api/endpoints';
import { ErrorAlert, PageTabs, notifyError, notifyOk } from '../../components/ui';
import { type Runner } from './editorTypes';
import { AdTab } from './AdTab';
import { CompilerTab } from './CompilerTab';
import { FilesTab } from './FilesTab';
import { GeneralTab } from './GeneralTab';
import { IniTab } from './IniTab';
import { ServicesTab } from './ServicesTab';
import { str } from './configModel';
import { keys } from '../../api/keys';

function useRunner(id: string | null): Runner {
  const qc = useQueryClient();
  return async (label, fn) => {
    try {
      const r = (await fn()) as { message?: string } | undefined;
      notifyOk(label, typeof r?.message === 'string' ? r.message : undefined);
      return true;
    } catch (e) {
      notifyError(e, `${label}: falhou`);
      return false;
    } finally {
      qc.invalidateQueries({ queryKey: keys.topologies() });
      if (id) qc.invalidateQueries({ queryKey: keys.topology(id) });
    }
  };
}

export function TopologyEditor({ id, readOnly, onDeleted }: { id: string; readOnly: boolean; onDeleted: () => void }) {
  const rec = useQuery({ queryKey: keys.topology(id), queryFn: ({ signal }) => getConfig(id, signal) });
  const run = useRunner(id);
  const [tab, setTab] = useState<string | null>('geral');
  if (rec.isPending) return <Skeleton height={240} radius="md" />;
  if (rec.isError) return <ErrorAlert title="Não foi possível abrir a topologia" error={rec.error} onRetry={() => rec.refetch()} />;
  const t = rec.data;
  const props = { rec: t, readOnly, run };
  return (
    <Stack>
      <Group justify="space-between">
        <div>
          <Title order={3}>{str(t.name) || t.id}</Title>
          <Text size="xs" c="dimmed" ff="monospace">
            {t.id}
          </Text>
        </div>
        {rec.isFetching && <Loader size="sm" />}
      </Group>
      <PageTabs
        value={tab}
        onChange={setTab}
        listStyle={{ flexWrap: 'wrap' }}
        tabs={[
          { value: 'geral', label: 'Geral', panel: <GeneralTab {...props} onDeleted={onDeleted} /> },
          { value: 'servicos', label: 'Serviços', panel: <ServicesTab {...props} /> },
          { value: 'ini', label: 'INI e ambientes', panel: <IniTab {...props} /> },
          { value: 'compilador', label: 'Compilador e Git', panel: <CompilerTab {...props} /> },
          { value: 'arquivos', label: 'Arquivos, pastas e links', panel: <FilesTab {...props} /> },
          { value: 'ad', label: 'Diretório', panel: <AdTab {...props} /> },
        ]}
      />
    </Stack>
  );
}
