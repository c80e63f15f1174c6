import { describe, expect, it } from 'vitest';
import { DICT_DEFAULTS, dictFilesProblem, dictFormFields, readDictMessage } from './dictionary';
import { webAgentKeyFor, webAgentVersion } from './webagent';

describe('dictionary files', () => {
  it.each([
    [[], null],
    [['SDFBRA.TXT', 'sxsbra.sdf'], null],
    [['a.txt', 'b.txt', 'c.txt', 'd.txt', 'sdfbra.txt'], 'No máximo 4 arquivos por atualização.'],
    [['sdfbra.txt', 'tool.exe'], 'Tipo não permitido: tool.exe (use .txt ou .sdf)'],
    [['sxsbra.sdf'], 'O arquivo sdfbra.txt é obrigatório.'],
  ])('%j', (names, problem) => {
    expect(dictFilesProblem(names)).toBe(problem);
  });
});

describe('dictionary form', () => {
  it('sends every option, switches as true/false and the password untrimmed', () => {
    const f = dictFormFields('prod', 'PRODUCAO', { ...DICT_DEFAULTS, user: ' admin ', password: ' s p ', simulacao: true });
    expect(f).toMatchObject({
      tenant: 'prod',
      environment: 'PRODUCAO',
      user: 'admin',
      password: ' s p ',
      simulacao: 'true',
      sixexclusive: 'true',
      logprocess: 'false',
      empresas: '01',
      localizacao: 'BRA',
      typeenviroment: '1',
    });
  });

  it('tells progress lines from the end message', () => {
    expect(readDictMessage({ data: { id: '1', content: 'Executando...', timestamp: '2026-01-02T10:11:12-03:00' } })).toEqual({
      id: '1',
      at: '10:11:12',
      text: 'Executando...',
    });
    expect(readDictMessage({ data: { id: '2', content: 'Fim', status: 'error', log_id: 7 } })).toMatchObject({ status: 'error', logId: 7 });
    expect(readDictMessage({ data: { content: '' } })).toBeNull();
    expect(readDictMessage(null)).toBeNull();
  });
});

describe('web agent installers', () => {
  it.each([
    ['WebAgent_1.2.33_windows_x64.exe', 'Windows_x64'],
    ['webagent_windows_x86.exe', 'Windows_x86'],
    ['webagent-universal.pkg', 'Darwin_universal'],
    ['webagent_amd64.deb', 'Linux_x64_deb'],
    ['WebAgent.msi', null],
  ])('%s', (name, key) => {
    expect(webAgentKeyFor(name)).toBe(key);
  });
  it('takes the first version in landing order', () => {
    expect(webAgentVersion(['LEIAME.txt', 'a_1.2.33_x.exe', 'b_2.0.0.deb'])).toBe('1.2.33');
    expect(webAgentVersion(['LEIAME.txt'])).toBeNull();
  });
});
