import { useState } from 'react';
import { Button, Card, Group, Select, SimpleGrid, Stack, Text, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { strings } from '../../api';
import { generateCompiler, type GenerateCompilerResult } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { EmptyState, FormError, TopologySelect, confirm, useSubmit } from '../../components/ui';
import { useTopologies } from '../../hooks';
import EnvironmentSelect from '../release/EnvironmentSelect';
import CompilerStatus from './CompilerStatus';

/** Port text the server accepts: a decimal number from 1 to 65535. */
function portError(port: string): string | null {
  if (!port) return null;
  return /^\d{1,5}$/.test(port) && Number(port) >= 1 && Number(port) <= 65535 ? null : 'Informe uma porta entre 1 e 65535';
}

/** The compiler check, and a new compiler made from one of the topology's application servers. */
export default function CompilerPanel() {
  const qc = useQueryClient();
  const topologies = useTopologies();
  const [tenant, setTenant] = useState<string | null>(null);
  const [service, setService] = useState<string | null>(null);
  const [environment, setEnvironment] = useState<string | null>(null);
  const [port, setPort] = useState('');
  const [result, setResult] = useState<GenerateCompilerResult | null>(null);
  const { busy, error, setError, submit } = useSubmit();
  const services = strings((topologies.data ?? []).find((t) => t.id === tenant)?.services);
  const ready = !!tenant && !!service && !!environment && !!port && !portError(port);

  async function generate() {
    if (!ready) return;
    const ok = await confirm({
      title: 'Gerar compiler',
      message: (
        <Stack gap={6}>
          <Text size="sm">
            A pasta de <b>{service}</b> será copiada para uma pasta irmã terminada em <code>_brimvale</code>, com um INI de um só ambiente,{' '}
            <b>patch_apply</b>, baseado em <b>{environment}</b> e na porta <b>{port}</b>.
          </Text>
          <Text size="sm">Um compiler gerado antes nessa pasta será apagado e criado de novo.</Text>
        </Stack>
      ),
      confirm: 'Gerar',
    });
    if (!ok) return;
    await submit(async () => {
      setResult(await generateCompiler({ topology: tenant!, service: service!, environment: environment!, port }));
      qc.invalidateQueries({ queryKey: keys.repositories.compilerCheck(tenant!) });
      qc.invalidateQueries({ queryKey: keys.logs.all() });
    });
  }

  const change = (fn: () => void) => () => (fn(), setResult(null), setError(null));

  return (
    <Stack gap="md">
      <TopologySelect value={tenant} onChange={(v) => change(() => (setTenant(v), setService(null), setEnvironment(null)))()} w={360} />
      {!tenant ? (
        <EmptyState title="Escolha uma topologia">Veja se o compiler configurado está pronto ou gere um a partir de um Application Server da topologia.</EmptyState>
      ) : (
        <>
          <CompilerStatus tenant={tenant} />
          <Card withBorder maw={740}>
            <Stack gap="sm">
              <Text fw={600}>Gerar compiler</Text>
              <SimpleGrid cols={{ base: 1, sm: 3 }}>
                <Select
                  label="Serviço de origem"
                  placeholder="Application Server"
                  data={services}
                  value={service}
                  onChange={(v) => change(() => setService(v))()}
                  searchable
                  allowDeselect={false}
                  nothingFoundMessage="Nenhum serviço"
                />
                <EnvironmentSelect tenant={tenant} value={environment} onChange={(v) => change(() => setEnvironment(v))()} label="Ambiente base" />
                <TextInput
                  label="Porta TCP"
                  placeholder="7001"
                  inputMode="numeric"
                  value={port}
                  onChange={(e) => {
                    const v = e.currentTarget.value.trim();
                    change(() => setPort(v))();
                  }}
                  error={portError(port)}
                />
              </SimpleGrid>
              <Group>
                <Button onClick={generate} loading={busy} disabled={!ready}>
                  Gerar compiler
                </Button>
              </Group>
              <FormError error={error} title="Falha ao gerar o compiler" />
            </Stack>
          </Card>
          {result && (
            <Card withBorder maw={740} aria-label="Compiler gerado">
              <Stack gap={4}>
                <Text fw={600} c="teal">
                  {result.updated ? 'Compiler recriado (a instalação anterior foi removida)' : 'Compiler criado'}
                </Text>
                <Text size="sm">
                  Pasta: <code>{result.compiler_folder}</code>
                </Text>
                <Text size="sm">
                  INI: <code>{result.compiler_ini}</code>
                </Text>
                <Text size="sm">
                  Ambiente <b>{result.patch_apply_environment}</b> (base {result.base_environment}), porta {result.port}, repositório{' '}
                  <code>{result.sourcepath}</code>
                </Text>
                <Text size="sm" c="dimmed">
                  Para usá-lo na aplicação de patches e na compilação, aponte o compiler da topologia para esse INI e o ambiente do compiler para{' '}
                  {result.patch_apply_environment} (Configuração → Compiler).
                </Text>
              </Stack>
            </Card>
          )}
        </>
      )}
    </Stack>
  );
}
