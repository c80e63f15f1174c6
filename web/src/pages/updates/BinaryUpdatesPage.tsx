import { Stack } from '@mantine/core';
import { PageHeader, PageTabs } from '../../components/ui';
import { setHashParams, useHashParams } from '../../hooks';
import BinaryUpdatePanel from './BinaryUpdatePanel';
import UpdateBackupsPanel from './UpdateBackupsPanel';

/** New binaries, web application, printer, DbAccess, TSS and RPO from an uploaded package. */
export default function BinaryUpdatesPage() {
  const params = useHashParams();
  return (
    <Stack gap="lg">
      <PageHeader
        title="Atualização de binários"
        description="Substituir os arquivos dos serviços por um pacote enviado, com backup de tudo o que for sobrescrito"
      />
      <PageTabs
        value={params.get('aba') ?? 'atualizar'}
        onChange={(v) => setHashParams({ aba: v })}
        tabs={[
          { value: 'atualizar', label: 'Atualizar', panel: <BinaryUpdatePanel /> },
          { value: 'backups', label: 'Backups', panel: <UpdateBackupsPanel /> },
        ]}
      />
    </Stack>
  );
}
