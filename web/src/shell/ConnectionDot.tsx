import { Box, Indicator, Tooltip } from '@mantine/core';
import { useConnectionState } from '../realtime';

export function ConnectionDot() {
  const state = useConnectionState();
  const label =
    state === 'connected'
      ? 'Tempo real conectado'
      : state === 'connecting'
        ? 'Conectando ao tempo real…'
        : 'Tempo real desconectado: os estados podem estar desatualizados';
  const color = state === 'connected' ? 'teal' : state === 'connecting' ? 'yellow' : 'red';
  return (
    <Tooltip label={label}>
      <Box aria-label={label} role="status" data-state={state} px={6} py={8}>
        <Indicator color={color} size={10} processing={state === 'connecting'} position="middle-center">
          <Box w={10} h={10} />
        </Indicator>
      </Box>
    </Tooltip>
  );
}
