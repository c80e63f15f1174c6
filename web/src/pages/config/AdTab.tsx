import { useEffect, useState } from 'react';
import { Button, Group, Paper, SimpleGrid, Stack, Switch, Text, TextInput } from '@mantine/core';
import { type Topology } from '../../api';
import { putAdSettings } from '../../api/endpoints';
import { type Runner } from './editorTypes';
import { str } from './configModel';

export function AdTab({ rec, readOnly, run }: { rec: Topology; readOnly: boolean; run: Runner }) {
  const init = () => ({ ad_enabled: rec.ad_enabled === true, ad_server: str(rec.ad_server), ad_domain: str(rec.ad_domain) });
  const [s, setS] = useState(init);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => setS(init()), [rec]);
  return (
    <Paper withBorder radius="md" p="md">
      <Stack gap="sm">
        <Text fw={600}>Integração com diretório (AD)</Text>
        <Switch label="Integração ativa" checked={s.ad_enabled} disabled={readOnly} onChange={(e) => setS({ ...s, ad_enabled: e.currentTarget.checked })} />
        <SimpleGrid cols={{ base: 1, sm: 2 }}>
          <TextInput label="Servidor" value={s.ad_server} readOnly={readOnly} onChange={(e) => setS({ ...s, ad_server: e.currentTarget.value })} />
          <TextInput label="Domínio" value={s.ad_domain} readOnly={readOnly} onChange={(e) => setS({ ...s, ad_domain: e.currentTarget.value })} />
        </SimpleGrid>
        {!readOnly && (
          <Group justify="flex-end">
            <Button disabled={JSON.stringify(s) === JSON.stringify(init())} onClick={() => run('Configuração de AD salva', () => putAdSettings(rec.id, s))}>
              Salvar
            </Button>
          </Group>
        )}
      </Stack>
    </Paper>
  );
}
