import { useState, type FormEvent } from 'react';
import { Alert, Box, Button, Center, Paper, PasswordInput, Stack, Text, TextInput, Title } from '@mantine/core';
import { ApiError, api } from '../api';
import { IconAlert, IconInfo, IconLock, IconUser } from '../components/icons';
import { TenantLogo } from './TenantLogo';

export default function SignInPage({ expired }: { expired: boolean }) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [touched, setTouched] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const userError = touched && !username.trim() ? 'Informe o usuário' : null;
  const passError = touched && !password ? 'Informe a senha' : null;

  async function submit(e: FormEvent) {
    e.preventDefault();
    setTouched(true);
    if (!username.trim() || !password) return;
    setBusy(true);
    setError(null);
    try {
      await api.login(username.trim(), password);
    } catch (err) {
      setError(err instanceof ApiError ? err.message : 'Erro inesperado ao entrar.');
      setPassword('');
      setTouched(false);
    } finally {
      setBusy(false);
    }
  }

  return (
    <Box className="bv-signin">
      <Center mih="100dvh" p="md">
        <Stack w="100%" maw={400} gap="lg">
          <Paper withBorder shadow="md" radius="lg" p={{ base: 'lg', sm: 'xl' }}>
            <Stack align="center" gap={6} mb="lg">
              <TenantLogo />
              <Title order={2} mt="xs">
                Brimvale
              </Title>
              <Text c="dimmed" size="sm" ta="center">
                Entre para administrar os ambientes Protheus
              </Text>
            </Stack>

            <form onSubmit={submit} noValidate>
              <Stack gap="md">
                {expired && !error && (
                  <Alert color="yellow" variant="light" icon={<IconInfo />}>
                    Sua sessão expirou. Entre novamente.
                  </Alert>
                )}
                {error && (
                  <Alert color="red" variant="light" icon={<IconAlert />} title="Não foi possível entrar" role="alert">
                    {error}
                  </Alert>
                )}
                <TextInput
                  label="Usuário"
                  placeholder="seu.usuario"
                  autoComplete="username"
                  autoCapitalize="none"
                  spellCheck={false}
                  autoFocus
                  leftSection={<IconUser size={16} />}
                  value={username}
                  onChange={(e) => setUsername(e.currentTarget.value)}
                  error={userError}
                  disabled={busy}
                />
                <PasswordInput
                  label="Senha"
                  placeholder="Sua senha"
                  autoComplete="current-password"
                  visibilityToggleButtonProps={{ 'aria-label': 'Mostrar ou ocultar a senha' }}
                  leftSection={<IconLock size={16} />}
                  value={password}
                  onChange={(e) => setPassword(e.currentTarget.value)}
                  error={passError}
                  disabled={busy}
                />
                <Button type="submit" fullWidth size="md" loading={busy} mt="xs">
                  Entrar
                </Button>
              </Stack>
            </form>
          </Paper>
          <Text c="dimmed" size="xs" ta="center">
            Brimvale · Console de administração TOTVS Protheus
          </Text>
        </Stack>
      </Center>
    </Box>
  );
}
