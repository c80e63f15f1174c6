import { useEffect, useMemo, useState } from 'react';
import {
  Button,
  Checkbox,
  FileInput,
  Group,
  Modal,
  NumberInput,
  SegmentedControl,
  Select,
  SimpleGrid,
  Stack,
  Switch,
  Text,
  TextInput,
} from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { strings } from '../../api';
import { changeScheduledTask, createScheduledTask, type IntervalUnit, type SchedulableAction, type ScheduledTask, type ScheduleType } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { FormError, notifyOk, useSubmit } from '../../components/ui';
import { useIsAdmin, useTopologies, useTopologyRights } from '../../hooks';
import {
  actionBlock,
  browserZone,
  draftFromTask,
  draftProblems,
  emptyDraft,
  toSubmission,
  zoneNames,
  type TaskDraft,
} from '../../lib/schedule';
import { RunList } from './RunList';
import { useCronPreview } from './useCronPreview';

const TYPES: { value: ScheduleType; label: string }[] = [
  { value: 'once', label: 'Uma vez' },
  { value: 'interval', label: 'Intervalo' },
  { value: 'cron', label: 'Cron' },
];
const UNITS: { value: IntervalUnit; label: string }[] = [
  { value: 'seconds', label: 'segundos' },
  { value: 'minutes', label: 'minutos' },
  { value: 'hours', label: 'horas' },
  { value: 'days', label: 'dias' },
];
const PROMOTION_TYPES = [
  { value: 'both', label: 'Ambos' },
  { value: 'standard', label: 'RPO Padrão' },
  { value: 'custom', label: 'RPO Custom' },
];

/** Creates or changes a task; the server still checks the rights of both the old and the new action. */
export function TaskModal({
  opened,
  task,
  tenant,
  actions,
  onClose,
}: {
  opened: boolean;
  task: ScheduledTask | null;
  tenant: string;
  actions: SchedulableAction[];
  onClose: () => void;
}) {
  const qc = useQueryClient();
  const zone = browserZone();
  const [d, setD] = useState<TaskDraft>(() => emptyDraft(zone, new Date()));
  const [tried, setTried] = useState(false);
  const { busy, error, setError, submit } = useSubmit();
  const isAdmin = useIsAdmin();
  const rights = useTopologyRights(tenant);
  const topologies = useTopologies();
  const rec = (topologies.data ?? []).find((t) => t.id === tenant);
  const services = strings(rec?.services);
  const envs = strings(rec?.environments);

  useEffect(() => {
    if (!opened) return;
    setError(null);
    setTried(false);
    setD(task ? draftFromTask(task, zone, new Date()) : emptyDraft(zone, new Date()));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opened, task]);

  const set = <K extends keyof TaskDraft>(k: K, v: TaskDraft[K]) => setD((x) => ({ ...x, [k]: v }));
  const action = actions.find((a) => a.action === d.action);
  const problems = draftProblems(d, action, { storedFiles: task?.action === d.action ? (task.files?.length ?? 0) : 0, now: new Date() });
  const shown = (k: keyof typeof problems) => (tried ? problems[k] : undefined);
  const preview = useCronPreview(d.cron, d.timezone, opened && d.type === 'cron');
  const zones = useMemo(() => zoneNames(d.timezone), [d.timezone]);
  const actionData = actions.map((a) => {
    const why = actionBlock(a.action, { isAdmin, operateServices: rights.operateServices });
    return { value: a.action, label: why ? `${a.label} — ${why.toLowerCase()}` : a.label, disabled: !!why };
  });
  const isNew = task === null;

  async function save() {
    setTried(true);
    if (Object.keys(problems).length || !action) return;
    if (d.type === 'cron' && preview.error) return;
    await submit(async () => {
      const body = toSubmission(d, action, tenant, task ?? undefined);
      if (isNew) await createScheduledTask(body);
      else await changeScheduledTask(task.id, body);
      notifyOk(isNew ? `Agendamento "${action.label}" criado.` : `Agendamento "${action.label}" salvo.`);
      await qc.invalidateQueries({ queryKey: keys.scheduler.all() });
      onClose();
    });
  }

  return (
    <Modal opened={opened} onClose={onClose} title={isNew ? 'Novo agendamento' : 'Editar agendamento'} size="lg">
      <Stack gap="sm">
        <FormError error={error} title={isNew ? 'Não foi possível criar o agendamento' : 'Não foi possível salvar o agendamento'} />
        <Select
          label="Ação"
          placeholder="Escolha a ação"
          data={actionData}
          value={d.action || null}
          onChange={(v) => set('action', v ?? '')}
          error={shown('action')}
          allowDeselect={false}
        />
        {action?.requires_service && (
          <Select
            label="Serviço"
            placeholder={services.length ? 'Escolha o serviço' : 'A topologia não tem serviços'}
            data={services}
            value={d.service || null}
            onChange={(v) => set('service', v ?? '')}
            error={shown('service')}
            searchable
            allowDeselect={false}
          />
        )}
        {action?.requires_environment && (
          <SimpleGrid cols={action.action === '/promote' ? 2 : 1}>
            <Select
              label={action.action === '/promote' ? 'Ambiente de origem' : 'Ambiente'}
              placeholder={envs.length ? 'Escolha o ambiente' : 'A topologia não tem ambientes'}
              data={envs}
              value={d.environment || null}
              onChange={(v) => set('environment', v ?? '')}
              error={shown('environment')}
              searchable
              allowDeselect={false}
            />
            {action.action === '/promote' && (
              <Select
                label="Ambiente de destino"
                placeholder="Escolha o destino"
                data={envs.filter((e) => e !== d.environment)}
                value={d.destination || null}
                onChange={(v) => set('destination', v ?? '')}
                error={shown('destination')}
                searchable
                allowDeselect={false}
              />
            )}
          </SimpleGrid>
        )}
        {action?.action === '/promote' && (
          <Select
            label="Tipo de promoção"
            data={PROMOTION_TYPES}
            value={d.promotionType}
            onChange={(v) => set('promotionType', (v ?? 'both') as TaskDraft['promotionType'])}
            allowDeselect={false}
          />
        )}
        {action?.requires_script_path && (
          <TextInput
            label="Caminho do script"
            description="Programa executado no servidor, sem argumentos."
            placeholder="/opt/scripts/limpeza.sh"
            value={d.scriptPath}
            onChange={(e) => set('scriptPath', e.currentTarget.value)}
            error={shown('scriptPath')}
            spellCheck={false}
          />
        )}
        {action?.requires_files && (
          <FileInput
            label="Arquivos"
            description={
              (action.file_extensions ?? []).map((e) => '.' + e).join(', ') +
              (!isNew && task?.files?.length && task.action === d.action
                ? ` · guardados: ${task.files.map((f) => f.name).join(', ')} (novos arquivos substituem estes)`
                : '')
            }
            placeholder="Escolha os arquivos"
            multiple
            clearable
            accept={(action.file_extensions ?? []).map((e) => '.' + e).join(',')}
            value={d.files}
            onChange={(f) => set('files', f)}
            error={shown('files')}
          />
        )}
        {action?.action === '/apply-patch' && (
          <Checkbox label="Desfragmentar o RPO após aplicar" checked={d.runDefrag} onChange={(e) => set('runDefrag', e.currentTarget.checked)} />
        )}

        <Stack gap={4}>
          <Text size="sm" fw={500}>
            Quando
          </Text>
          <SegmentedControl value={d.type} onChange={(v) => set('type', v as ScheduleType)} data={TYPES} aria-label="Tipo de agendamento" />
        </Stack>
        {d.type === 'once' && (
          <TextInput
            type="datetime-local"
            label="Data e hora"
            value={d.runAt}
            onChange={(e) => set('runAt', e.currentTarget.value)}
            error={shown('runAt')}
            description="Executa no primeiro instante desse minuto; se o servidor estiver parado nesse minuto, não executa."
          />
        )}
        {d.type === 'interval' && (
          <Stack gap={4}>
            <Group grow align="flex-start">
              <NumberInput
                label="A cada"
                min={1}
                allowDecimal={false}
                value={d.intervalValue}
                onChange={(v) => set('intervalValue', typeof v === 'number' ? v : '')}
                error={shown('interval')}
              />
              <Select label="Unidade" data={UNITS} value={d.intervalUnit} onChange={(v) => set('intervalUnit', (v ?? 'minutes') as IntervalUnit)} allowDeselect={false} />
            </Group>
            <Text size="xs" c="dimmed">
              Sem execução anterior, roda em até 5 segundos; depois, conta a partir do fim da execução anterior.
            </Text>
          </Stack>
        )}
        {d.type === 'cron' && (
          <Stack gap={4}>
            <TextInput
              label="Expressão cron"
              description="minuto hora dia-do-mês mês dia-da-semana — por exemplo 0 4 * * 1-5"
              value={d.cron}
              onChange={(e) => set('cron', e.currentTarget.value)}
              error={shown('cron') ?? (preview.error ? `Expressão inválida: ${preview.error}` : undefined)}
              styles={{ input: { fontFamily: 'var(--mantine-font-family-monospace)' } }}
              spellCheck={false}
            />
            {!preview.error && d.cron.trim() && (
              <Stack gap={2} data-testid="cron-preview">
                <Text size="xs" c="dimmed">
                  Próximas execuções{preview.zone ? ` (${preview.zone})` : ''}:
                </Text>
                <RunList runs={preview.runs} label="Próximas execuções da expressão" />
              </Stack>
            )}
          </Stack>
        )}
        {d.type !== 'interval' && (
          <Select
            label="Fuso horário"
            data={zones}
            value={d.timezone || null}
            onChange={(v) => set('timezone', v ?? '')}
            error={shown('timezone')}
            searchable
            allowDeselect={false}
            limit={50}
          />
        )}
        <Switch label="Ativo" checked={d.active} onChange={(e) => set('active', e.currentTarget.checked)} />
        <Group justify="flex-end" mt="sm">
          <Button variant="default" onClick={onClose}>
            Cancelar
          </Button>
          <Button onClick={save} loading={busy}>
            {isNew ? 'Agendar' : 'Salvar'}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
