import { Component, type ReactNode } from 'react';
import { Alert, Button, Stack, Text } from '@mantine/core';
import { IconAlert } from './icons';

/**
 * Keeps a failing page from blanking the console. A chunk that no longer
 * exists (the server was updated while the page stayed open) asks for a reload.
 */
export default class PageBoundary extends Component<{ children: ReactNode; resetKey: string }, { error: Error | null; key: string }> {
  state = { error: null as Error | null, key: this.props.resetKey };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  static getDerivedStateFromProps(props: { resetKey: string }, state: { key: string }) {
    return props.resetKey !== state.key ? { error: null, key: props.resetKey } : null;
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const stale = /dynamically imported module|Failed to fetch|Importing a module script failed|error loading/i.test(error.message);
    return (
      <Alert color={stale ? 'blue' : 'red'} variant="light" icon={<IconAlert />} title={stale ? 'O Brimvale foi atualizado' : 'Esta página falhou'}>
        <Stack gap="sm" align="flex-start">
          <Text size="sm">{stale ? 'Recarregue a página para usar a nova versão.' : error.message}</Text>
          <Button size="xs" variant="light" onClick={() => window.location.reload()}>
            Recarregar
          </Button>
        </Stack>
      </Alert>
    );
  }
}
