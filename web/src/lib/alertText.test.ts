import { describe, expect, it } from 'vitest';
import { readableAlert, topologyIdIn } from './alertText';

const names: Record<string, string> = { '3': 'Produção', prod: 'Produção Norte' };
const nameOf = (id: string) => names[id];

describe('alert texts', () => {
  it.each([
    ['Final ativação modo exclusivo. Topologia 3', 'Modo exclusivo ativado · Produção'],
    ['Início desativação modo exclusivo. Topologia prod', 'Desativando o modo exclusivo · Produção Norte'],
    ['Reiniciando serviços. Topologia 3', 'Reiniciando serviços · Produção'],
    ['Serviços reiniciados. Topologia 99', 'Serviços reiniciados · topologia 99'],
    ['Serviço Parado totvs_hml', 'Serviço totvs_hml parado'],
    ['Serviço Iniciado totvs_prod@db01', 'Serviço totvs_prod@db01 iniciado'],
    ['Algo sem topologia', 'Algo sem topologia'],
  ])('%s', (text, want) => {
    expect(readableAlert(text, nameOf)).toBe(want);
  });

  it('finds the topology identifier only at the end', () => {
    expect(topologyIdIn('Topologia 3 parada por manutenção')).toBeNull();
    expect(topologyIdIn('Parando serviços. Topologia a-b.')).toBe('a-b');
  });
});
