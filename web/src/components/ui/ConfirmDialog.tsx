import { useEffect, useRef, useState } from 'react';
import { Button, Group, Stack, Text, TextInput } from '@mantine/core';
import type { ConfirmOptions } from './confirm';

export function ConfirmDialog({ message, confirm, danger, typeName, onAnswer }: ConfirmOptions & { onAnswer: (ok: boolean) => void }) {
  const [typed, setTyped] = useState('');
  const safe = useRef<HTMLButtonElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const unlocked = !typeName || typed.trim() === typeName;
  useEffect(() => {
    // A menu that opened this dialog hands focus back to its trigger as it
    // closes; take it into the dialog once that has happened.
    const t = setTimeout(() => (typeName ? input.current : safe.current)?.focus(), 60);
    return () => clearTimeout(t);
  }, [typeName]);
  return (
    <Stack data-testid="confirm-dialog">
      {typeof message === 'string' ? <Text size="sm">{message}</Text> : message}
      {typeName && (
        <TextInput
          ref={input}
          data-autofocus
          label={
            <>
              Para confirmar, digite <b>{typeName}</b>
            </>
          }
          value={typed}
          onChange={(e) => setTyped(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && unlocked) onAnswer(true);
          }}
          autoComplete="off"
          spellCheck={false}
        />
      )}
      <Group justify="flex-end">
        <Button ref={safe} variant="default" onClick={() => onAnswer(false)} data-autofocus={typeName ? undefined : true}>
          Cancelar
        </Button>
        <Button
          color={danger ? 'red' : undefined}
          disabled={!unlocked}
          title={unlocked ? undefined : `Digite ${typeName} para liberar`}
          onClick={() => onAnswer(true)}
        >
          {confirm}
        </Button>
      </Group>
    </Stack>
  );
}
