import { Button, Stack, Text, Title } from '@mantine/core';
import { DEFAULT_PATH } from '../sections';

export default function NotFound() {
  return (
    <Stack align="center" py={80} gap="sm">
      <Title order={3}>Página não encontrada</Title>
      <Text c="dimmed">O endereço acessado não corresponde a nenhuma seção.</Text>
      <Button component="a" href={'#' + DEFAULT_PATH} variant="light">
        Ir para Topologias
      </Button>
    </Stack>
  );
}
