// What the bulk service routes did, read back as what each service ended up
// as. The server's own text stays available as the detail of each step.

export interface ActionResult {
  service: string;
  success: boolean;
  message?: string;
  stop_message?: string;
  start_message?: string;
}

export type StepAction = 'start' | 'stop' | 'restart';
export interface Step {
  action: StepAction;
  success: boolean;
  detail: string;
}
export type FinalState = 'running' | 'stopped' | 'sent' | 'failed';
export interface ServiceOutcome {
  service: string;
  steps: Step[];
  final: FinalState;
}

const STEP_TEXT: Record<StepAction, [ok: string, failed: string]> = {
  start: ['iniciado', 'falhou ao iniciar'],
  stop: ['parado', 'falhou ao parar'],
  restart: ['reiniciado', 'falhou ao reiniciar'],
};
export const stepText = (s: Step) => STEP_TEXT[s.action][s.success ? 0 : 1];

export const FINAL_LABEL: Record<FinalState, string> = {
  running: 'Em execução',
  stopped: 'Parado',
  sent: 'Comando enviado',
  failed: 'Falhou',
};

function finalOf(steps: Step[]): FinalState {
  const last = steps[steps.length - 1];
  if (!last || !last.success) return 'failed';
  return last.action === 'stop' ? 'stopped' : 'running';
}

/** Collects steps per service in the order they ran, services in order of first appearance. */
function collect(phases: { action: StepAction; results: ActionResult[] | null | undefined }[]): ServiceOutcome[] {
  const by = new Map<string, Step[]>();
  for (const phase of phases) {
    for (const r of phase.results ?? []) {
      const detail = [r.message, r.stop_message, r.start_message].filter((m) => m).join(' / ');
      const steps = by.get(r.service) ?? [];
      steps.push({ action: phase.action, success: r.success, detail });
      by.set(r.service, steps);
    }
  }
  return [...by.entries()].map(([service, steps]) => ({ service, steps, final: finalOf(steps) }));
}

/**
 * Exclusive mode on stops every service, then starts the exclusive ones;
 * off starts every service, then stops the exclusive ones. A service in both
 * lists therefore ends as its second step left it.
 */
export function exclusiveOutcomes(
  on: boolean,
  answer: { stopped_services: ActionResult[] | null; started_services: ActionResult[] | null },
): ServiceOutcome[] {
  const stops = { action: 'stop' as const, results: answer.stopped_services };
  const starts = { action: 'start' as const, results: answer.started_services };
  return collect(on ? [stops, starts] : [starts, stops]);
}

/**
 * Start all and stop all only send the commands (the monitor confirms the
 * states later); restart all waits for each service.
 */
export function bulkOutcomes(action: StepAction, results: ActionResult[] | null | undefined): ServiceOutcome[] {
  return collect([{ action, results }]).map((o) =>
    action === 'restart' || !o.steps[0].success ? o : { ...o, final: 'sent' as const },
  );
}
