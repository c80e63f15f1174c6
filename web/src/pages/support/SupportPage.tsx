import { Stack } from '@mantine/core';
import { EmptyState, PageHeader, PageTabs } from '../../components/ui';
import { setHashParams, useHashParams, useIsAdmin } from '../../hooks';
import { LogoUpload } from './LogoUpload';
import { ServerLogViewer } from './ServerLogViewer';
import { SetupSettings } from './SetupSettings';
import { TenantInfoCard } from './TenantInfoCard';

/** The installation itself: customer identification, the server's log, its settings and the sign-in logo. */
export default function SupportPage() {
  const isAdmin = useIsAdmin();
  const params = useHashParams();
  const tab = params.get('tab') ?? 'identificacao';
  if (isAdmin === false) {
    return <EmptyState title="Acesso restrito">Somente administradores cuidam da identificação, do log e das configurações do servidor.</EmptyState>;
  }
  return (
    <Stack gap="lg">
      <PageHeader title="Suporte" description="Identificação do cliente, log do servidor, configurações de brimvale.ini e o logotipo da tela de entrada." />
      <PageTabs
        value={tab}
        onChange={(t) => setHashParams({ tab: t })}
        tabs={[
          { value: 'identificacao', label: 'Identificação', panel: <TenantInfoCard /> },
          { value: 'log', label: 'Log do servidor', panel: <ServerLogViewer /> },
          { value: 'configuracoes', label: 'Configurações', panel: <SetupSettings /> },
          { value: 'logotipo', label: 'Logotipo', panel: <LogoUpload /> },
        ]}
      />
    </Stack>
  );
}
