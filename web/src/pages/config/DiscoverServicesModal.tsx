import { useState } from 'react';
import { Badge, Button, Checkbox, Group, Modal, ScrollArea, Stack, Text, TextInput } from '@mantine/core';
import { statusLabel } from '../../lib/monitor';
import { discoverServices } from '../../api/endpoints';
import { IconSearch } from '../../components/icons';
import { FormError, errorText } from '../../components/ui';

export function DiscoverServicesModal({ opened, onClose, existing, onAdd }: { opened: boolean; onClose: () => void; existing: string[]; onAdd: (names: string[]) => Promise<void> }) {
  const [server, setServer] = useState('');
  const [busy, setBusy] = useState(false);
  const [found, setFound] = useState<{ name: string; status: string }[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState('');
  const [picked, setPicked] = useState<Set<string>>(new Set());
  async function search() {
    setBusy(true);
    setError(null);
    try {
      const list = await discoverServices(server.trim());
      const host = server.trim();
      setFound((list ?? []).map((s) => ({ name: host ? `${s.Name}@${host}` : s.Name, status: s.Status })));
      setPicked(new Set());
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  const shown = (found ?? []).filter((s) => s.name.toLowerCase().includes(filter.toLowerCase()));
  return (
    <Modal opened={opened} onClose={onClose} title="Descobrir serviços" size="lg" centered>
      <Stack>
        <Group align="flex-end" wrap="nowrap">
          <TextInput
            style={{ flex: 1 }}
            label="Servidor"
            description="Em branco: este servidor. Outro host Linux é consultado por ssh."
            placeholder="ex.: app02"
            value={server}
            onChange={(e) => setServer(e.currentTarget.value)}
          />
          <Button onClick={search} loading={busy} leftSection={<IconSearch size={16} />}>
            Listar
          </Button>
        </Group>
        <FormError error={error} />
        {found && (
          <>
            <TextInput placeholder="Filtrar (ex.: totvs)" value={filter} onChange={(e) => setFilter(e.currentTarget.value)} />
            <ScrollArea.Autosize mah={320}>
              <Stack gap={4}>
                {shown.length === 0 && <Text size="sm" c="dimmed">Nenhum serviço encontrado.</Text>}
                {shown.map((s) => (
                  <Checkbox
                    key={s.name}
                    label={
                      <Group gap={6}>
                        <Text size="sm" ff="monospace">
                          {s.name}
                        </Text>
                        <Badge size="xs" variant="light" color={s.status === 'Running' ? 'teal' : 'gray'} tt="none">
                          {statusLabel(s.status)}
                        </Badge>
                      </Group>
                    }
                    disabled={existing.includes(s.name)}
                    checked={picked.has(s.name) || existing.includes(s.name)}
                    onChange={(e) => {
                      const n = new Set(picked);
                      if (e.currentTarget.checked) n.add(s.name);
                      else n.delete(s.name);
                      setPicked(n);
                    }}
                  />
                ))}
              </Stack>
            </ScrollArea.Autosize>
          </>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Fechar
          </Button>
          <Button
            disabled={!picked.size}
            loading={busy}
            onClick={async () => {
              setBusy(true);
              await onAdd([...picked]);
              setBusy(false);
              onClose();
            }}
          >
            Adicionar {picked.size || ''}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
