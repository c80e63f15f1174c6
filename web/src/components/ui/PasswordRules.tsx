import { List, Text } from '@mantine/core';
import { passwordRules } from '../../lib/validation';

/** The password rules, each marked as met while the user types. */
export function PasswordRules({ password }: { password: string }) {
  return (
    <List size="xs" spacing={0} listStyleType="none" aria-live="polite" data-testid="password-rules">
      {passwordRules(password).map((r) => (
        <List.Item key={r.text}>
          <Text span size="xs" c={r.met ? 'teal.8' : 'dimmed'}>
            {r.met ? '✓' : '○'} {r.text}
            <span className="bv-visually-hidden">{r.met ? ' (atendido)' : ' (pendente)'}</span>
          </Text>
        </List.Item>
      ))}
    </List>
  );
}
