import { describe, expect, it } from 'vitest';
import { bulkOutcomes, exclusiveOutcomes, stepText } from './outcomes';

const ok = (service: string, message = 'ok') => ({ service, success: true, message });
const bad = (service: string, message = 'boom') => ({ service, success: false, message });

describe('exclusive mode outcomes', () => {
  it.each([
    {
      name: 'off: a service in both lists is started, then stopped, and ends stopped',
      on: false,
      answer: { started_services: [ok('master'), ok('dbaccess')], stopped_services: [ok('dbaccess')] },
      want: [
        ['master', ['iniciado'], 'running'],
        ['dbaccess', ['iniciado', 'parado'], 'stopped'],
      ],
    },
    {
      name: 'on: every service is stopped, the exclusive one started again',
      on: true,
      answer: { stopped_services: [ok('master'), ok('dbaccess')], started_services: [ok('dbaccess')] },
      want: [
        ['master', ['parado'], 'stopped'],
        ['dbaccess', ['parado', 'iniciado'], 'running'],
      ],
    },
    {
      name: 'a failed last step is a failure even after a good first one',
      on: false,
      answer: { started_services: [ok('dbaccess')], stopped_services: [bad('dbaccess')] },
      want: [['dbaccess', ['iniciado', 'falhou ao parar'], 'failed']],
    },
    {
      name: 'lists the server leaves out (null) count as empty',
      on: true,
      answer: { stopped_services: null, started_services: [ok('dbaccess')] },
      want: [['dbaccess', ['iniciado'], 'running']],
    },
  ])('$name', ({ on, answer, want }) => {
    const got = exclusiveOutcomes(on, answer).map((o) => [o.service, o.steps.map(stepText), o.final]);
    expect(got).toEqual(want);
  });

  it('keeps the server text of each step as its detail', () => {
    const [o] = exclusiveOutcomes(false, { started_services: [ok('a', "Service 'a' started successfully.")], stopped_services: null });
    expect(o.steps[0].detail).toBe("Service 'a' started successfully.");
  });
});

describe('bulk outcomes', () => {
  it.each([
    { action: 'start' as const, results: [ok('a'), bad('b')], want: ['sent', 'failed'] },
    { action: 'stop' as const, results: [ok('a')], want: ['sent'] },
    { action: 'restart' as const, results: [{ service: 'a', success: true, stop_message: 's', start_message: 't' }], want: ['running'] },
  ])('$action', ({ action, results, want }) => {
    expect(bulkOutcomes(action, results).map((o) => o.final)).toEqual(want);
  });
});
