import { useEffect, useState } from 'react';
import { Button, Group, Loader, Modal, Select, Stack, Text, TextInput } from '@mantine/core';
import { environmentNameProblem } from '../../lib/validation';
import { addEnvironment } from '../../api/endpoints';
import { FormError, notifyOk, useSubmit } from '../../components/ui';

export function NewEnvironmentModal({ tenant, envs, opened, onClose, onCreated }: { tenant: string; envs: string[]; opened: boolean; onClose: () => void; onCreated: (e: string) => void }) {
  const [origin, setOrigin] = useState<string | null>(null);
  const [dest, setDest] = useState('');
  const { busy, error, setError, submit } = useSubmit();
  useEffect(() => {
    if (opened) {
      setDest('');
      setError(null);
    }
  }, [opened]);
  const name = dest.trim();
  const exists = envs.some((e) => e.toLowerCase() === name.toLowerCase());
  const nameProblem = name ? environmentNameProblem(name) : null;
  const whyDisabled = !origin ? 'Escolha o ambiente de origem.' : !name ? 'Informe o nome do novo ambiente.' : exists ? 'Esse nome já existe.' : nameProblem;
  return (
    <Modal opened={opened} onClose={() => !busy && onClose()} title="Novo ambiente" centered closeOnClickOutside={!busy}>
      <Stack>
        <Text size="sm" c="dimmed">
          O novo ambiente é uma cópia do ambiente de origem: a seção dos arquivos INI e a pasta do repositório (que pode ser grande).
        </Text>
        <FormError error={error} />
        <Select label="Copiar de" data={envs} value={origin} onChange={setOrigin} disabled={busy} />
        <TextInput
          label="Nome do novo ambiente"
          placeholder="ex.: TESTE2"
          value={dest}
          onChange={(e) => setDest(e.currentTarget.value.toUpperCase())}
          description="Letras sem acento, números e _ (vira nome de seção do INI e de pasta)"
          error={exists ? 'Já existe um ambiente com este nome' : nameProblem ?? undefined}
          disabled={busy}
        />
        {busy && (
          <Group gap="xs">
            <Loader size="sm" />
            <Text size="sm">Criando o ambiente e copiando o repositório…</Text>
          </Group>
        )}
        <Group justify="flex-end">
          {whyDisabled && (
            <Text size="xs" c="dimmed" mr="auto">
              {whyDisabled}
            </Text>
          )}
          <Button variant="default" onClick={onClose} disabled={busy}>
            Cancelar
          </Button>
          <Button
            disabled={!!whyDisabled}
            title={whyDisabled ?? undefined}
            loading={busy}
            onClick={async () => {
              await submit(async () => {
                const r = await addEnvironment(tenant, origin!, name);
                notifyOk(`Ambiente ${r.destination_env ?? name} criado.`, r.message);
                onCreated(name);
              });
            }}
          >
            Criar ambiente
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
