import { Checkbox, Radio, Stack, Text } from '@mantine/core';
import type { UpdateServiceEntry } from '../../api/endpoints';

/** Checkboxes (several services) or radio buttons (one) over the services an update may target. */
export default function ServicePicker({
  services,
  many,
  value,
  onChange,
}: {
  services: UpdateServiceEntry[];
  many: boolean;
  value: string[];
  onChange: (names: string[]) => void;
}) {
  if (services.length === 0)
    return (
      <Text size="sm" c="dimmed">
        Nenhum serviço local desta topologia serve para esta atualização.
      </Text>
    );
  const describe = (s: UpdateServiceEntry) => (
    <Text size="xs" c="dimmed" ff="monospace">
      {s.exec_dir}
    </Text>
  );
  if (many)
    return (
      <Checkbox.Group label="Serviços" value={value} onChange={onChange}>
        <Stack gap={6} mt={6}>
          {services.map((s) => (
            <Checkbox key={s.name} value={s.name} label={s.name} description={describe(s)} />
          ))}
        </Stack>
      </Checkbox.Group>
    );
  return (
    <Radio.Group label="Serviço" value={value[0] ?? null} onChange={(v) => onChange(v ? [v] : [])}>
      <Stack gap={6} mt={6}>
        {services.map((s) => (
          <Radio key={s.name} value={s.name} label={s.name} description={describe(s)} />
        ))}
      </Stack>
    </Radio.Group>
  );
}
