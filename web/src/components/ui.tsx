import { Suspense, useState, type CSSProperties, type ReactNode } from 'react';
import { ActionIcon, Alert, Badge, Button, Group, Paper, Select, Skeleton, Stack, Tabs, Text, ThemeIcon, Title, type SelectProps } from '@mantine/core';
import { modals } from '@mantine/modals';
import { notifications } from '@mantine/notifications';
import { ApiError } from '../api';
import { useTopologies } from '../hooks';
import { IconAlert, IconEdit, IconInbox, IconTrash } from './icons';

export function errorText(e: unknown): string {
  if (e instanceof ApiError) return e.message;
  if (e instanceof Error) return e.message;
  return String(e);
}

export const notifyOk = (message: string, title?: string) =>
  notifications.show({ message, title, color: 'teal', autoClose: 5000 });

export const notifyError = (e: unknown, title = 'Falha na operação') =>
  notifications.show({ message: errorText(e), title, color: 'red', autoClose: 10_000 });

/** Asks before anything that stops a service or throws work away. */
export function confirm(opts: { title: string; message: ReactNode; confirm: string; danger?: boolean }): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    modals.openConfirmModal({
      title: opts.title,
      centered: true,
      children: typeof opts.message === 'string' ? <Text size="sm">{opts.message}</Text> : opts.message,
      labels: { confirm: opts.confirm, cancel: 'Cancelar' },
      confirmProps: { color: opts.danger ? 'red' : undefined, 'data-autofocus': true },
      onConfirm: () => {
        answered = true;
        resolve(true);
      },
      onCancel: () => {
        answered = true;
        resolve(false);
      },
      onClose: () => {
        if (!answered) resolve(false);
      },
    });
  });
}

export function PageHeader({
  title,
  description,
  count,
  actions,
}: {
  title: string;
  description?: ReactNode;
  count?: number;
  actions?: ReactNode;
}) {
  return (
    <Group justify="space-between" align="flex-end" gap="md">
      <div style={{ minWidth: 0 }}>
        <Group gap="sm" align="center">
          <Title order={2}>{title}</Title>
          {count !== undefined && (
            <Badge variant="light" color="gray" size="lg" radius="sm">
              {count}
            </Badge>
          )}
        </Group>
        {description && (
          <Text c="dimmed" size="sm" mt={4}>
            {description}
          </Text>
        )}
      </div>
      {actions && (
        <Group gap="xs" wrap="wrap">
          {actions}
        </Group>
      )}
    </Group>
  );
}

export function EmptyState({ title, children, action }: { title: string; children?: ReactNode; action?: ReactNode }) {
  return (
    <Paper withBorder radius="md" p="xl">
      <Stack align="center" gap="xs" py="lg">
        <ThemeIcon variant="light" color="gray" size={56} radius="xl">
          <IconInbox size={28} />
        </ThemeIcon>
        <Text fw={600} size="lg" ta="center">
          {title}
        </Text>
        {children && (
          <Text c="dimmed" size="sm" ta="center" maw={460}>
            {children}
          </Text>
        )}
        {action}
      </Stack>
    </Paper>
  );
}

export function ErrorAlert({ error, title, onRetry }: { error: unknown; title: string; onRetry?: () => void }) {
  return (
    <Alert color="red" variant="light" icon={<IconAlert />} title={title} role="alert">
      <Stack gap="sm" align="flex-start">
        <Text size="sm" style={{ whiteSpace: 'pre-wrap' }}>
          {errorText(error)}
        </Text>
        {onRetry && (
          <Button size="xs" variant="light" color="red" onClick={onRetry}>
            Tentar novamente
          </Button>
        )}
      </Stack>
    </Alert>
  );
}

/** Busy flag and error text around a form's submit; a failure stays on the form. */
export function useSubmit() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  async function submit(fn: () => Promise<unknown>) {
    setBusy(true);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  return { busy, error, setError, submit };
}

/** A form's own failure, shown above its fields. */
export function FormError({ error, title }: { error: string | null; title?: string }) {
  if (!error) return null;
  return (
    <Alert color="red" variant="light" icon={<IconAlert />} title={title}>
      {error}
    </Alert>
  );
}

/** Edit and remove buttons closing a table row; removing asks first. */
export function RowActions({
  editLabel,
  onEdit,
  removeLabel,
  removeDisabled,
  ask,
  onRemove,
}: {
  editLabel: string;
  onEdit: () => void;
  removeLabel: string;
  removeDisabled?: boolean;
  ask: { title: string; message: ReactNode; confirm: string };
  onRemove: () => unknown;
}) {
  return (
    <Group gap={2} justify="flex-end" wrap="nowrap">
      <ActionIcon variant="subtle" aria-label={editLabel} onClick={onEdit}>
        <IconEdit size={16} />
      </ActionIcon>
      <ActionIcon
        variant="subtle"
        color="red"
        aria-label={removeLabel}
        disabled={removeDisabled}
        onClick={async () => {
          if (await confirm({ ...ask, danger: true })) await onRemove();
        }}
      >
        <IconTrash size={16} />
      </ActionIcon>
    </Group>
  );
}

type QueryLike = { isError: boolean; isPending: boolean; error: unknown; data: unknown; refetch: () => unknown };

/** Error, then placeholder, then the empty note, then the content, around one query. */
export function QueryView({
  query,
  errorTitle,
  height,
  loading,
  keepData,
  empty,
  children,
}: {
  query: QueryLike;
  errorTitle: string;
  height?: number;
  /** Replaces the plain skeleton of the given height. */
  loading?: ReactNode;
  /** A failed refetch leaves data already shown in place. */
  keepData?: boolean;
  /** Shown instead of the content when set. */
  empty?: ReactNode;
  children: () => ReactNode;
}) {
  if (query.isError && !(keepData && query.data))
    return <ErrorAlert title={errorTitle} error={query.error} onRetry={() => query.refetch()} />;
  if (query.isPending) return <>{loading ?? <Skeleton height={height} />}</>;
  if (empty) return <>{empty}</>;
  return <>{children()}</>;
}

export type PageTab = { value: string; label: ReactNode; panel: ReactNode };

/** A page's tab strip; panels mount only while shown. */
export function PageTabs({
  tabs,
  value,
  defaultValue,
  onChange,
  listStyle,
  fallback,
}: {
  tabs: PageTab[];
  value?: string | null;
  defaultValue?: string;
  onChange?: (value: string | null) => void;
  listStyle?: CSSProperties;
  /** Set when panels are lazy: shown while one loads. */
  fallback?: ReactNode;
}) {
  const panels = tabs.map((t) => (
    <Tabs.Panel key={t.value} value={t.value} pt="md">
      {t.panel}
    </Tabs.Panel>
  ));
  return (
    <Tabs value={value} defaultValue={defaultValue} onChange={onChange} keepMounted={false}>
      <Tabs.List style={listStyle}>
        {tabs.map((t) => (
          <Tabs.Tab key={t.value} value={t.value}>
            {t.label}
          </Tabs.Tab>
        ))}
      </Tabs.List>
      {fallback === undefined ? panels : <Suspense fallback={fallback}>{panels}</Suspense>}
    </Tabs>
  );
}

/** A select over the configured topologies. */
export function TopologySelect({
  value,
  onChange,
  ...rest
}: { value: string | null; onChange: (id: string | null) => void } & Omit<SelectProps, 'data' | 'value' | 'onChange'>) {
  const q = useTopologies();
  const data = (q.data ?? [])
    .filter((t) => typeof t.id === 'string' && t.id)
    .map((t) => ({ value: t.id, label: typeof t.name === 'string' && t.name ? `${t.name} (${t.id})` : t.id }));
  return (
    <Select
      label="Topologia"
      placeholder={q.isPending ? 'Carregando…' : 'Escolha a topologia'}
      data={data}
      value={value}
      onChange={onChange}
      searchable
      nothingFoundMessage="Nenhuma topologia"
      allowDeselect={false}
      error={q.isError ? errorText(q.error) : undefined}
      {...rest}
    />
  );
}

export const formatBytes = (n: number | undefined | null) => {
  if (n == null || !Number.isFinite(n)) return '—';
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let v = n;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v.toLocaleString('pt-BR', { maximumFractionDigits: i ? 1 : 0 })} ${units[i]}`;
};
