import { useState } from 'react';
import { Button, SimpleGrid, Stack } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { strings, type Topology } from '../../api';
import { addToList, removeFromList, type StringListKey } from '../../api/endpoints';
import { IconSearch } from '../../components/icons';
import { StringListEditor } from './StringListEditor';
import { type Runner } from './editorTypes';
import { DiscoverServicesModal } from './DiscoverServicesModal';
import { saveRecord } from './configModel';
import { keys } from '../../api/keys';

export function ServicesTab({ rec, readOnly, run }: { rec: Topology; readOnly: boolean; run: Runner }) {
  const qc = useQueryClient();
  const [discover, setDiscover] = useState(false);
  const services = strings(rec.services);
  const list = (key: StringListKey, title: string, description: string, suggestions?: string[], reorder?: boolean) => (
    <StringListEditor
      title={title}
      description={description}
      items={strings(rec[key])}
      placeholder={suggestions ? 'Escolha um serviço da topologia' : 'nome do serviço ou nome@host'}
      suggestions={suggestions}
      readOnly={readOnly}
      onAdd={(v) => run(`${title}: ${v} adicionado`, () => addToList(rec.id, key, v))}
      onRemove={(v) => run(`${title}: ${v} removido`, () => removeFromList(rec.id, key, v))}
      onReorder={
        reorder
          ? (next) => {
              qc.setQueryData<Topology>(keys.topology(rec.id), { ...rec, [key]: next });
              run('Ordem dos serviços salva', () => saveRecord(rec.id, { [key]: next }));
            }
          : undefined
      }
      extra={
        key === 'services' && !readOnly ? (
          <Button variant="light" size="xs" leftSection={<IconSearch size={14} />} onClick={() => setDiscover(true)} style={{ alignSelf: 'flex-start' }}>
            Descobrir serviços no servidor
          </Button>
        ) : undefined
      }
    />
  );
  return (
    <Stack>
      {list('services', 'Serviços', 'A ordem vale para iniciar e parar em sequência. Arraste para reordenar.', undefined, true)}
      <SimpleGrid cols={{ base: 1, md: 2 }}>
        {list('services_always_on', 'Sempre ativos', 'O monitor reinicia estes serviços quando param.', services)}
        {list('exclusive_mode_services', 'Modo exclusivo', 'Ficam ativos enquanto a topologia está em modo exclusivo.', services)}
        {list('services_refresh_schedule', 'Agenda de reinício', 'Serviços reiniciados pela agenda.', services)}
      </SimpleGrid>
      <DiscoverServicesModal
        opened={discover}
        onClose={() => setDiscover(false)}
        existing={services}
        onAdd={async (names) => {
          for (const n of names) await run(`Serviço ${n} adicionado`, () => addToList(rec.id, 'services', n));
        }}
      />
    </Stack>
  );
}
