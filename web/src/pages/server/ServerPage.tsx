import { useState } from 'react';
import { Stack } from '@mantine/core';
import { PageHeader, PageTabs } from '../../components/ui';
import { useHashParams } from '../../hooks';
import { HostProcesses } from './HostProcesses';
import { MachineLoad } from './MachineLoad';
import { TopologyMemory } from './TopologyMemory';

export default function ServerPage() {
  const params = useHashParams();
  const [tab, setTab] = useState<string | null>(params.get('service') ? 'processos' : 'carga');
  return (
    <Stack gap="lg">
      <PageHeader title="Servidor" description="Carga da máquina, processos e serviços dos servidores e detalhes de cada serviço." />
      <PageTabs
        value={tab}
        onChange={setTab}
        tabs={[
          { value: 'carga', label: 'Carga', panel: <MachineLoad /> },
          { value: 'processos', label: 'Processos e serviços', panel: <HostProcesses /> },
          { value: 'memoria', label: 'Memória por topologia', panel: <TopologyMemory /> },
        ]}
      />
    </Stack>
  );
}
