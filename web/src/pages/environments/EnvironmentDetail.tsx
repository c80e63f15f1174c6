import { useEffect, useState } from 'react';
import { Badge, Button, Card, Group, Loader, Menu, Stack, Text, Textarea, Title, Tooltip } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { getEnvStatus, putEnvComment, removeEnvironment, setEnvStatus, setEnvType, type EnvTypes } from '../../api/endpoints';
import { IconChevronDown, IconLock, IconTrash } from '../../components/icons';
import { confirm, errorText, notifyError, notifyOk } from '../../components/ui';
import { DownloadRpoButton } from './DownloadRpoButton';
import { PropertiesCard } from './PropertiesCard';
import { envType } from './environmentModel';
import { keys } from '../../api/keys';

const STATUS: Record<string, { label: string; color: string; help: string }> = {
  '0': { label: 'Disponível', color: 'teal', help: 'O ambiente pode ser usado e atualizado.' },
  '1': { label: 'Bloqueado', color: 'red', help: 'O repositório está renomeado (_tttm120.rpo): ninguém entra no ambiente.' },
  '2': { label: 'Somente leitura', color: 'yellow', help: 'O ambiente funciona, mas não recebe atualizações (nao_atualizar.txt).' },
};

export function EnvironmentDetail({ tenant, env, types, onRemoved }: { tenant: string; env: string; types: EnvTypes | undefined; onRemoved: () => void }) {
  const qc = useQueryClient();
  const status = useQuery({ queryKey: keys.envStatus(tenant, env), queryFn: ({ signal }) => getEnvStatus(tenant, env, signal) });
  const [comment, setComment] = useState('');
  const [busy, setBusy] = useState<string | null>(null);
  useEffect(() => setComment(status.data?.details ?? ''), [status.data]);
  const st = STATUS[status.data?.status ?? ''];
  const type = envType(types, env);

  async function act(label: string, fn: () => Promise<{ message: string }>, stale: readonly (readonly unknown[])[]) {
    setBusy(label);
    try {
      notifyOk(`${label} de ${env} atualizado.`, (await fn()).message);
    } catch (e) {
      notifyError(e, `${label}: falhou`);
    } finally {
      setBusy(null);
      stale.forEach((k) => qc.invalidateQueries({ queryKey: k }));
    }
  }

  return (
    <Stack>
      <Card padding="lg">
        <Group justify="space-between" align="flex-start">
          <div>
            <Group gap="xs">
              <Title order={3}>{env}</Title>
              {st && (
                <Tooltip label={st.help}>
                  <Badge color={st.color} size="lg" tt="none" leftSection={status.data?.status === '1' ? <IconLock size={12} /> : undefined}>
                    {st.label}
                  </Badge>
                </Tooltip>
              )}
              {status.isFetching && <Loader size="xs" />}
              {type && (
                <Badge variant="light" color={type.color} size="lg" tt="none">
                  {type.label}
                </Badge>
              )}
            </Group>
            {status.isError && (
              <Text size="sm" c="red">
                {errorText(status.error)}
              </Text>
            )}
          </div>
          <Group gap="xs">
            <DownloadRpoButton tenant={tenant} env={env} />
            <Menu position="bottom-end">
              <Menu.Target>
                <Button variant="default" rightSection={<IconChevronDown size={14} />} loading={busy === 'Situação'}>
                  Situação
                </Button>
              </Menu.Target>
              <Menu.Dropdown>
                {Object.entries(STATUS).map(([code, s]) => (
                  <Menu.Item
                    key={code}
                    disabled={status.data?.status === code}
                    onClick={async () => {
                      if (code !== '0' && !(await confirm({ title: `Marcar como ${s.label.toLowerCase()}`, message: `${s.help} Aplicar ao ambiente ${env}?`, confirm: 'Aplicar', danger: code === '1' })))
                        return;
                      act('Situação', () => setEnvStatus(tenant, env, code), [keys.envStatus(tenant, env), keys.logs.all()]);
                    }}
                  >
                    <Badge color={s.color} variant="dot" tt="none">
                      {s.label}
                    </Badge>
                  </Menu.Item>
                ))}
              </Menu.Dropdown>
            </Menu>
            <Menu position="bottom-end">
              <Menu.Target>
                <Button variant="default" rightSection={<IconChevronDown size={14} />} loading={busy === 'Tipo'}>
                  Tipo
                </Button>
              </Menu.Target>
              <Menu.Dropdown>
                {(
                  [
                    ['principal', 'Tornar principal', 'O ambiente passa a ser o app_environment dos servidores.'],
                    ['enable', 'Publicar como adicional', 'Inclui o ambiente em app_environment_extra.'],
                    ['disable', 'Retirar da publicação', 'Retira o ambiente de app_environment_extra (e de app_environment).'],
                  ] as const
                ).map(([action, label, help]) => (
                  <Menu.Item
                    key={action}
                    onClick={async () => {
                      if (!(await confirm({ title: label, message: `${help} Os serviços precisam ser reiniciados para valer. Continuar com ${env}?`, confirm: 'Aplicar' }))) return;
                      act('Tipo', () => setEnvType(tenant, env, action), [keys.envTypes(tenant), keys.logs.all()]);
                    }}
                  >
                    {label}
                  </Menu.Item>
                ))}
              </Menu.Dropdown>
            </Menu>
            <Button
              variant="subtle"
              color="red"
              leftSection={<IconTrash size={16} />}
              loading={busy === 'Remover'}
              onClick={async () => {
                const ok = await confirm({
                  title: `Remover o ambiente ${env}`,
                  message: (
                    <Text size="sm">
                      A seção [{env}] será apagada de todos os arquivos INI da topologia e a pasta do repositório será excluída do disco. Esta ação
                      não pode ser desfeita.
                    </Text>
                  ),
                  confirm: 'Remover ambiente',
                  typeName: env,
                  danger: true,
                });
                if (!ok) return;
                setBusy('Remover');
                try {
                  notifyOk(`Ambiente ${env} removido.`, (await removeEnvironment(tenant, env)).message);
                  onRemoved();
                } catch (e) {
                  notifyError(e, 'Não foi possível remover o ambiente');
                } finally {
                  setBusy(null);
                  qc.invalidateQueries({ queryKey: keys.topologies() });
                  qc.invalidateQueries({ queryKey: keys.envTypes(tenant) });
                }
              }}
            >
              Remover
            </Button>
          </Group>
        </Group>
        <Group align="flex-end" mt="md" wrap="nowrap">
          <Textarea
            style={{ flex: 1 }}
            label="Comentário (leia-me.txt)"
            placeholder="Ex.: bloqueado para fechamento fiscal até dia 5"
            autosize
            minRows={1}
            maxRows={4}
            value={comment}
            onChange={(e) => setComment(e.currentTarget.value)}
          />
          <Button
            variant="light"
            disabled={comment === (status.data?.details ?? '')}
            loading={busy === 'Comentário'}
            onClick={() => act('Comentário', () => putEnvComment(tenant, env, comment), [keys.envStatus(tenant, env)])}
          >
            Gravar comentário
          </Button>
        </Group>
      </Card>
      <PropertiesCard tenant={tenant} env={env} />
    </Stack>
  );
}
