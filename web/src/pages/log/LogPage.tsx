import { ScrollArea, Stack } from '@mantine/core';
import { PageHeader, PageTabs } from '../../components/ui';
import { setHashParams, useHashParams } from '../../hooks';
import { LogTable } from './LogTable';
import { Stats } from './Stats';

export default function LogPage() {
  const params = useHashParams();
  const tab = params.get('tab') === 'estatisticas' ? 'estatisticas' : 'registros';
  const setTab = (t: string | null) => setHashParams({ tab: t === 'estatisticas' ? t : null });
  return (
    <Stack gap="lg">
      <PageHeader title="Log de ações" description="Quem fez o quê, onde, quando e com que resultado." />
      <PageTabs
        value={tab}
        onChange={setTab}
        tabs={[
          {
            value: 'registros',
            label: 'Registros',
            panel: (
              <ScrollArea.Autosize>
                <LogTable />
              </ScrollArea.Autosize>
            ),
          },
          { value: 'estatisticas', label: 'Estatísticas', panel: <Stats /> },
        ]}
      />
    </Stack>
  );
}
