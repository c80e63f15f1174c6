import { useState } from 'react';
import { Button, Text } from '@mantine/core';
import { updateServer } from '../api/endpoints';
import { confirm, notifyError, notifyOk } from '../components/ui';

/** Starts the updater beside the server; it replaces and restarts the server on its own. */
export function UpdateServerButton() {
  const [busy, setBusy] = useState(false);
  async function run() {
    const ok = await confirm({
      title: 'Atualizar servidor',
      message: (
        <Text size="sm">
          Procurar e instalar uma nova versão do servidor Brimvale? Se houver uma, o servidor será reiniciado e as operações em andamento serão
          interrompidas.
        </Text>
      ),
      confirm: 'Atualizar',
      danger: true,
    });
    if (!ok) return;
    setBusy(true);
    try {
      const r = await updateServer();
      notifyOk('Atualização do servidor iniciada.', r?.message);
    } catch (e) {
      notifyError(e, 'Não foi possível iniciar a atualização do servidor');
    } finally {
      setBusy(false);
    }
  }
  return (
    <Button size="compact-xs" variant="subtle" onClick={run} loading={busy} mt={4}>
      Atualizar servidor
    </Button>
  );
}
