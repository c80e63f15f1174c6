import { useState } from 'react';
import { Button, Tooltip } from '@mantine/core';
import { downloadRpo } from '../../api/endpoints';
import { IconDownload } from '../../components/icons';
import { notifyError } from '../../components/ui';
import { saveFile } from '../../lib/download';

/** The environment's repository folder and custom RPO in one zip. */
export function DownloadRpoButton({ tenant, env }: { tenant: string; env: string }) {
  const [busy, setBusy] = useState(false);
  return (
    <Tooltip label="O servidor compacta a pasta do repositório (SourcePath) e o RPO customizado">
      <Button
        variant="default"
        leftSection={<IconDownload size={16} />}
        loading={busy}
        onClick={async () => {
          setBusy(true);
          try {
            saveFile(await downloadRpo(tenant, env));
          } catch (e) {
            notifyError(e, `Não foi possível baixar o RPO de ${env}`);
          } finally {
            setBusy(false);
          }
        }}
      >
        Baixar RPO (.zip)
      </Button>
    </Tooltip>
  );
}
