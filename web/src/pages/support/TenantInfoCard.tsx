import { useState } from 'react';
import { Button, Card, Group, SimpleGrid, Stack, Text, TextInput } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { getTenantInfo, putTenantInfo, type TenantInfo } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { IconEdit } from '../../components/icons';
import { FormError, QueryView, notifyOk, useSubmit } from '../../components/ui';

/** Code and name of the customer this installation belongs to (tenant_code and tenant_name of brimvale.ini). */
export function TenantInfoCard() {
  const qc = useQueryClient();
  const info = useQuery({ queryKey: keys.support.tenantInfo(), queryFn: ({ signal }) => getTenantInfo(signal) });
  const [form, setForm] = useState<TenantInfo | null>(null);
  const { busy, error, setError, submit } = useSubmit();
  const missing = form && (!form.customer_id.trim() ? 'Informe o código do cliente.' : !form.customer_name.trim() ? 'Informe o nome do cliente.' : null);

  return (
    <Card maw={720}>
      <QueryView query={info} errorTitle="Não foi possível ler a identificação" height={120}>
        {() =>
          form ? (
            <Stack>
              <FormError error={error} title="Não foi possível gravar a identificação" />
              <SimpleGrid cols={{ base: 1, sm: 2 }}>
                <TextInput
                  label="Código do cliente"
                  value={form.customer_id}
                  onChange={(e) => setForm({ ...form, customer_id: e.currentTarget.value })}
                  data-autofocus
                />
                <TextInput label="Nome do cliente" value={form.customer_name} onChange={(e) => setForm({ ...form, customer_name: e.currentTarget.value })} />
              </SimpleGrid>
              {missing && (
                <Text size="sm" c="red">
                  {missing}
                </Text>
              )}
              <Group justify="flex-end">
                <Button variant="default" onClick={() => (setForm(null), setError(null))}>
                  Cancelar
                </Button>
                <Button
                  loading={busy}
                  disabled={!!missing}
                  onClick={() =>
                    submit(async () => {
                      const values = { customer_id: form.customer_id.trim(), customer_name: form.customer_name.trim() };
                      const r = await putTenantInfo(values);
                      qc.setQueryData(keys.support.tenantInfo(), values);
                      setForm(null);
                      notifyOk('Identificação do cliente gravada.', r.message);
                    })
                  }
                >
                  Gravar
                </Button>
              </Group>
            </Stack>
          ) : (
            <Stack>
              <SimpleGrid cols={{ base: 1, sm: 2 }}>
                <div>
                  <Text size="xs" c="dimmed">
                    Código do cliente
                  </Text>
                  <Text fw={600} data-testid="customer-id">
                    {info.data?.customer_id || '—'}
                  </Text>
                </div>
                <div>
                  <Text size="xs" c="dimmed">
                    Nome do cliente
                  </Text>
                  <Text fw={600} data-testid="customer-name">
                    {info.data?.customer_name || '—'}
                  </Text>
                </div>
              </SimpleGrid>
              <Text size="xs" c="dimmed">
                O nome aparece no cabeçalho e na tela de entrada a partir da próxima entrada depois que o servidor reler as configurações.
              </Text>
              <Group justify="flex-end">
                <Button
                  variant="light"
                  leftSection={<IconEdit size={16} />}
                  onClick={() => setForm({ customer_id: info.data?.customer_id ?? '', customer_name: info.data?.customer_name ?? '' })}
                >
                  Editar
                </Button>
              </Group>
            </Stack>
          )
        }
      </QueryView>
    </Card>
  );
}
