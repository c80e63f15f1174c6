import { describe, expect, it } from 'vitest';
import { actionLabel, serviceLabel, topologyLabel } from './logLabels';

describe('log labels', () => {
  it.each([
    ['Start Service', 'Iniciar serviço'],
    ['Set exclusive mode off', 'Desativar modo exclusivo'],
    ['New Topology: 9903', 'Nova topologia: 9903'],
    ['Operation: Delete Topology: 9903', 'Excluir topologia: 9903'],
    ['Remove Path from Path to INI: /a/appserver.ini', 'Remover arquivo INI: /a/appserver.ini'],
    ['Something the table does not know', 'Something the table does not know'],
    ['', ''],
  ])('action %j', (stored, want) => expect(actionLabel(stored)).toBe(want));

  it('keeps unknown services and names topologies stored by identifier', () => {
    expect(serviceLabel('INI Edit')).toBe('Edição de INI');
    expect(serviceLabel('totvs_prod_master')).toBe('totvs_prod_master');
    const names = new Map([['prod', 'Produção']]);
    expect(topologyLabel('prod', names)).toBe('Produção');
    expect(topologyLabel('Produção', names)).toBe('Produção');
    expect(topologyLabel('All', names)).toBe('Todas');
    expect(topologyLabel(null, names)).toBe('');
  });
});
