import { type AccessKind } from '../../lib/permissions';

export const isAdminRole = (r: string | null | undefined) => (r ?? '').toLowerCase() === 'admin';


export const FLAG_LABELS: Record<AccessKind, string[]> = {
  topology: ['Ver a topologia', 'Operar serviços', 'Editar INI', 'Liberações (promoção, patch)', 'Administrar'],
  environment: [
    'Promover RPO, atualizar RPO, situação e tipo',
    'Compilar, gerar e aplicar patch',
    'Remover o ambiente',
    'Alterar chaves INI (propriedades)',
    'Reservado',
  ],
  service: ['Ver o serviço', 'Iniciar', 'Parar', 'Reiniciar', 'Editar o INI'],
};
