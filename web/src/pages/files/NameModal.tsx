import { useEffect, useState } from 'react';
import { Button, Group, Modal, Stack, TextInput } from '@mantine/core';
import { FormError, useSubmit } from '../../components/ui';
import { nameProblem } from './filesModel';

/** Asks for one name (a new folder, a rename); the server's refusal stays on the form. */
export function NameModal({
  opened,
  title,
  label,
  submitLabel,
  errorTitle,
  initial,
  taken,
  onClose,
  onSubmit,
}: {
  opened: boolean;
  title: string;
  label: string;
  submitLabel: string;
  /** Heads the server's refusal. */
  errorTitle: string;
  initial: string;
  taken: string[];
  onClose: () => void;
  onSubmit: (name: string) => Promise<void>;
}) {
  const [name, setName] = useState(initial);
  const [touched, setTouched] = useState(false);
  const { busy, error, setError, submit } = useSubmit();
  useEffect(() => {
    if (!opened) return;
    setName(initial);
    setTouched(false);
    setError(null);
  }, [opened, initial, setError]);
  const problem = nameProblem(name, taken);
  const unchanged = name.trim() === initial;
  const send = () => {
    setTouched(true);
    if (problem || unchanged) return;
    submit(() => onSubmit(name.trim()));
  };
  return (
    <Modal opened={opened} onClose={onClose} title={title} centered>
      <Stack>
        <FormError error={error} title={errorTitle} />
        <TextInput
          label={label}
          value={name}
          data-autofocus
          onChange={(e) => setName(e.currentTarget.value)}
          onBlur={() => setTouched(true)}
          onKeyDown={(e) => e.key === 'Enter' && send()}
          onFocus={(e) => {
            // Select the name without its extension, ready to be typed over.
            const dot = e.currentTarget.value.lastIndexOf('.');
            e.currentTarget.setSelectionRange(0, dot > 0 ? dot : e.currentTarget.value.length);
          }}
          error={touched && problem}
          autoComplete="off"
          spellCheck={false}
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancelar
          </Button>
          <Button onClick={send} loading={busy} disabled={!!problem || unchanged}>
            {submitLabel}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
