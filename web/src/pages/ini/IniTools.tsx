import { useState } from 'react';
import { Alert, Badge, Button, Group, Stack, Text } from '@mantine/core';
import { fileToUtf8, removeDuplicates, validateIni, type DupAnswer, type ValidationResult } from '../../api/endpoints';
import { IconAlert, IconCheck, IconWrench } from '../../components/icons';
import { confirm, errorText, notifyOk } from '../../components/ui';
import { DuplicatesReport } from './DuplicatesReport';
import { ValidationReport } from './ValidationReport';

type Report =
  | { kind: 'validate'; r: ValidationResult }
  | { kind: 'utf8'; r: Awaited<ReturnType<typeof fileToUtf8>> }
  | { kind: 'dup'; r: DupAnswer }
  | { kind: 'error'; title: string; message: string };

/** Validation, UTF-8 conversion and duplicate removal of one INI file on the server. */
export function IniTools({ path, onChanged, disabled }: { path: string; onChanged?: () => void; disabled?: boolean }) {
  const [busy, setBusy] = useState<string | null>(null);
  const [report, setReport] = useState<Report | null>(null);

  async function run(kind: 'validate' | 'utf8' | 'dup') {
    if (kind !== 'validate') {
      const ok = await confirm({
        title: kind === 'utf8' ? 'Converter para UTF-8' : 'Remover duplicatas',
        message:
          kind === 'utf8'
            ? 'O arquivo será regravado em UTF-8 sem BOM e sem espaços no início das linhas. Uma cópia de segurança é feita antes.'
            : 'Seções e chaves repetidas serão removidas do arquivo (fica a primeira ocorrência). Uma cópia de segurança é feita antes.',
        confirm: kind === 'utf8' ? 'Converter' : 'Remover duplicatas',
      });
      if (!ok) return;
    }
    setBusy(kind);
    setReport(null);
    try {
      if (kind === 'validate') setReport({ kind, r: await validateIni(path) });
      else if (kind === 'utf8') {
        const r = await fileToUtf8(path);
        setReport({ kind, r });
        if (r.converted) {
          notifyOk('Arquivo convertido para UTF-8.', r.message);
          onChanged?.();
        }
      } else {
        const r = await removeDuplicates(path);
        setReport({ kind, r });
        if (r.changes_made) {
          notifyOk('Duplicatas removidas.', r.message);
          onChanged?.();
        }
      }
    } catch (e) {
      setReport({ kind: 'error', title: 'A operação falhou', message: errorText(e) });
    } finally {
      setBusy(null);
    }
  }

  return (
    <Stack gap="sm">
      <Group gap="xs">
        <Button size="xs" variant="light" leftSection={<IconCheck size={14} />} loading={busy === 'validate'} disabled={disabled || !path || !!busy} onClick={() => run('validate')}>
          Validar
        </Button>
        <Button size="xs" variant="light" leftSection={<IconWrench size={14} />} loading={busy === 'utf8'} disabled={disabled || !path || !!busy} onClick={() => run('utf8')}>
          Converter para UTF-8
        </Button>
        <Button size="xs" variant="light" leftSection={<IconWrench size={14} />} loading={busy === 'dup'} disabled={disabled || !path || !!busy} onClick={() => run('dup')}>
          Remover duplicatas
        </Button>
      </Group>
      {report?.kind === 'validate' && <ValidationReport r={report.r} />}
      {report?.kind === 'utf8' && (
        <Alert color={report.r.converted ? 'teal' : 'blue'} variant="light" title={report.r.message}>
          <Group gap="xs">
            <Text size="sm">Codificação original:</Text>
            <Badge variant="light" tt="uppercase">
              {report.r.original_encoding}
            </Badge>
          </Group>
          {report.r.backup_path && (
            <Text size="xs" mt={4}>
              Cópia de segurança: {report.r.backup_path}
            </Text>
          )}
        </Alert>
      )}
      {report?.kind === 'dup' && <DuplicatesReport r={report.r} />}
      {report?.kind === 'error' && (
        <Alert color="red" variant="light" icon={<IconAlert />} title={report.title}>
          {report.message}
        </Alert>
      )}
    </Stack>
  );
}
