import { useEffect, useState } from 'react';
import { Button, Group, Modal, Stack, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { putSetupSettings } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { FormError, notifyOk, useSubmit } from '../../components/ui';
import { keyProblem, valueProblem } from './supportModel';

/** Changes one [setup] value, or adds a key (`editing` = "new"). */
export function SetupKeyModal({
  editing,
  existing,
  onClose,
}: {
  editing: { key: string; value: string } | 'new' | null;
  existing: string[];
  onClose: () => void;
}) {
  const qc = useQueryClient();
  const adding = editing === 'new';
  const [key, setKey] = useState('');
  const [value, setValue] = useState('');
  const [touched, setTouched] = useState(false);
  const { busy, error, setError, submit } = useSubmit();
  useEffect(() => {
    if (!editing) return;
    setKey(editing === 'new' ? '' : editing.key);
    setValue(editing === 'new' ? '' : editing.value);
    setTouched(false);
    setError(null);
  }, [editing, setError]);

  const kProblem = adding ? keyProblem(key, existing) : null;
  const vProblem = valueProblem(key, value);
  const unchanged = !adding && editing !== null && value === editing.value;
  const save = () => {
    setTouched(true);
    if (kProblem || vProblem || unchanged) return;
    submit(async () => {
      const k = key.trim();
      const r = await putSetupSettings({ [k]: value.trim() });
      await qc.invalidateQueries({ queryKey: keys.support.setup() });
      notifyOk(adding ? `Chave ${k} incluída.` : `${k} alterada.`, r.message);
      onClose();
    });
  };

  return (
    <Modal opened={editing !== null} onClose={onClose} title={adding ? 'Nova chave em [setup]' : `Editar ${key}`} centered>
      <Stack>
        <FormError error={error} title="Não foi possível gravar a configuração" />
        <TextInput
          label="Chave"
          value={key}
          readOnly={!adding}
          data-autofocus={adding || undefined}
          onChange={(e) => setKey(e.currentTarget.value)}
          error={touched && kProblem}
          autoComplete="off"
          spellCheck={false}
          ff="monospace"
        />
        <TextInput
          label="Valor"
          value={value}
          data-autofocus={!adding || undefined}
          onChange={(e) => setValue(e.currentTarget.value)}
          onBlur={() => setTouched(true)}
          onKeyDown={(e) => e.key === 'Enter' && save()}
          error={touched && vProblem}
          autoComplete="off"
          spellCheck={false}
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancelar
          </Button>
          <Button onClick={save} loading={busy} disabled={unchanged || (touched && !!(kProblem || vProblem))}>
            Gravar
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
