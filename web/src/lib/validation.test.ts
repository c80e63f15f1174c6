import { describe, expect, it } from 'vitest';
import { emailProblem, environmentNameProblem, passwordOk, passwordRules } from './validation';

describe('form rules', () => {
  it.each([
    ['', [false, false, false]],
    ['abcdefgh', [true, true, false]],
    ['12345678', [true, false, true]],
    ['senha1', [false, true, true]],
    ['Senha-e2e-1', [true, true, true]],
    ['çãoçãoç1', [true, true, true]],
  ])('password %j', (pw, met) => {
    expect(passwordRules(pw).map((r) => r.met)).toEqual(met);
    expect(passwordOk(pw)).toBe(met.every(Boolean));
  });

  it.each([
    ['', null],
    ['ana@empresa.com.br', null],
    ['  ana@empresa.com  ', null],
    ['ana@empresa', 'Use o formato nome@empresa.com.br'],
    ['ana empresa.com', 'Use o formato nome@empresa.com.br'],
    ['@empresa.com', 'Use o formato nome@empresa.com.br'],
    ['ana@@empresa.com', 'Use o formato nome@empresa.com.br'],
  ])('e-mail %j', (email, want) => expect(emailProblem(email)).toBe(want));

  it.each([
    ['PRODUCAO_2', null],
    ['', 'Informe o nome'],
    ['PRODUÇÃO', 'Use só letras sem acento, números e _'],
    ['TESTE-1', 'Use só letras sem acento, números e _'],
    ['../X', 'Use só letras sem acento, números e _'],
  ])('environment %j', (name, want) => expect(environmentNameProblem(name)).toBe(want));
});
