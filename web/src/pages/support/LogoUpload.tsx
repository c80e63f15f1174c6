import { useEffect, useState } from 'react';
import { Button, Card, FileInput, Group, SimpleGrid, Stack, Text, Title } from '@mantine/core';
import { tenantLogoUrl, uploadLogo } from '../../api/endpoints';
import { IconUpload } from '../../components/icons';
import { FormError, notifyOk, useSubmit } from '../../components/ui';

const ACCEPT = '.png,.jpg,.jpeg,.gif,.svg,.webp,.ico,.bmp';
const allowed = (name: string) => ACCEPT.split(',').some((ext) => name.toLowerCase().endsWith(ext));

const frame = {
  minHeight: 120,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  border: '1px dashed var(--mantine-color-default-border)',
  borderRadius: 'var(--mantine-radius-md)',
  padding: 12,
} as const;

/** The logo shown on the sign-in page: the one in use and a new one before it is sent. */
export function LogoUpload() {
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  // Changes the address after an upload, so the browser asks for the new image.
  const [version, setVersion] = useState(() => Date.now());
  const [current, setCurrent] = useState<'loading' | 'ok' | 'missing'>('loading');
  const { busy, error, setError, submit } = useSubmit();

  useEffect(() => {
    if (!file) return setPreview(null);
    const url = URL.createObjectURL(file);
    setPreview(url);
    return () => URL.revokeObjectURL(url);
  }, [file]);

  const typeProblem = file && !allowed(file.name) ? 'Use uma imagem PNG, JPG, GIF, SVG, WEBP, ICO ou BMP.' : null;

  return (
    <Card maw={820}>
      <Stack>
        <Text size="sm" c="dimmed">
          O logotipo aparece na tela de entrada, acima do formulário. O servidor confere se o conteúdo é mesmo uma imagem.
        </Text>
        <FormError error={error} title="Não foi possível trocar o logotipo" />
        <SimpleGrid cols={{ base: 1, sm: 2 }}>
          <Stack gap={6}>
            <Title order={3} size="h5">
              Em uso
            </Title>
            <div style={frame}>
              {current === 'missing' ? (
                <Text size="sm" c="dimmed">
                  Nenhum logotipo configurado.
                </Text>
              ) : (
                <img
                  key={version}
                  src={`${tenantLogoUrl()}?v=${version}`}
                  alt="Logotipo em uso"
                  data-testid="current-logo"
                  style={{ maxWidth: '100%', maxHeight: 96 }}
                  onLoad={() => setCurrent('ok')}
                  onError={() => setCurrent('missing')}
                />
              )}
            </div>
          </Stack>
          <Stack gap={6}>
            <Title order={3} size="h5">
              Novo
            </Title>
            <div style={frame}>
              {preview && !typeProblem ? (
                <img src={preview} alt="Prévia do novo logotipo" data-testid="logo-preview" style={{ maxWidth: '100%', maxHeight: 96 }} />
              ) : (
                <Text size="sm" c="dimmed">
                  Escolha uma imagem para ver a prévia.
                </Text>
              )}
            </div>
          </Stack>
        </SimpleGrid>
        <Group align="flex-end" gap="sm">
          <FileInput
            style={{ flex: 1, minWidth: 220 }}
            label="Imagem"
            placeholder="Escolher arquivo"
            accept={ACCEPT}
            value={file}
            onChange={(f) => (setFile(f), setError(null))}
            clearable
            error={typeProblem}
          />
          <Button
            leftSection={<IconUpload size={16} />}
            disabled={!file || !!typeProblem}
            loading={busy}
            onClick={() =>
              submit(async () => {
                const r = await uploadLogo(file!);
                notifyOk('Logotipo trocado.', r.message);
                setFile(null);
                setCurrent('loading');
                setVersion(Date.now());
              })
            }
          >
            Enviar logotipo
          </Button>
        </Group>
      </Stack>
    </Card>
  );
}
