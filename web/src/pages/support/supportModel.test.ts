import { describe, expect, it } from 'vitest';
import { keyProblem, valueProblem } from './supportModel';

describe('setup key', () => {
  it.each([
    ['', 'Informe a chave.'],
    ['a=b', 'A chave não pode conter = nem quebra de linha.'],
    ['a\nb', 'A chave não pode conter = nem quebra de linha.'],
    ['[setup]', 'A chave não pode começar com [ nem ;.'],
    ['; nota', 'A chave não pode começar com [ nem ;.'],
    ['APP_PORT', 'Essa chave já existe; edite-a na tabela.'],
    ['nova_chave', null],
  ])('%j', (key, problem) => expect(keyProblem(key, ['app_port'])).toBe(problem));
});

describe('setup value', () => {
  const bad = 'Informe um número inteiro de segundos maior que 0.';
  it.each([
    ['kill_service_timeout', '0', bad],
    ['kill_service_timeout', '-1', bad],
    ['kill_service_timeout', 'abc', bad],
    ['kill_service_timeout', '1.5', bad],
    ['kill_service_timeout', '', bad],
    ['Kill_Service_Timeout', ' 90 ', null],
    ['log_level', '', null],
    ['log_level', 'a\nb', 'O valor não pode ter quebra de linha.'],
  ])('%s = %j', (key, value, problem) => expect(valueProblem(key, value)).toBe(problem));
});
