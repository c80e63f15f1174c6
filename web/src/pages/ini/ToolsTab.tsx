import { useState } from 'react';
import { Autocomplete, Paper, SimpleGrid, Stack, Text } from '@mantine/core';
import { strings } from '../../api';
import { TopologySelect } from '../../components/ui';
import { useTopologies } from '../../hooks';
import { IniTools } from './IniTools';

export default function ToolsTab() {
  const topologies = useTopologies();
  const [tenant, setTenant] = useState<string | null>(null);
  const [path, setPath] = useState('');
  const rec = (topologies.data ?? []).find((t) => t.id === tenant);
  const options = [...strings(rec?.path_to_ini), ...(typeof rec?.path_to_compiler === 'string' && rec.path_to_compiler.endsWith('.ini') ? [rec.path_to_compiler] : [])];
  return (
    <Stack>
      <Paper withBorder radius="md" p="md">
        <Stack gap="sm">
          <Text size="sm" c="dimmed">
            Valide um arquivo INI antes de promover ou editar: codificação, espaços no início das linhas e chaves ou seções repetidas. As
            correções fazem uma cópia de segurança antes de gravar.
          </Text>
          <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="sm">
            <TopologySelect value={tenant} onChange={setTenant} />
            <Autocomplete label="Arquivo INI" placeholder="Caminho completo no servidor" data={options} value={path} onChange={setPath} />
          </SimpleGrid>
          <IniTools path={path.trim()} />
        </Stack>
      </Paper>
    </Stack>
  );
}
