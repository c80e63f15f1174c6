import { useEffect, useRef } from 'react';
import { useComputedColorScheme } from '@mantine/core';
import { Compartment, EditorState } from '@codemirror/state';
import {
  EditorView,
  drawSelection,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { HighlightStyle, StreamLanguage, syntaxHighlighting } from '@codemirror/language';
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
import { properties } from '@codemirror/legacy-modes/mode/properties';
import { tags } from '@lezer/highlight';

// Colours per scheme, chosen for contrast in lib/themeColors.
const iniHighlight = HighlightStyle.define([
  { tag: tags.comment, color: 'var(--bv-ini-comment)', fontStyle: 'italic' },
  { tag: tags.heading, color: 'var(--bv-ini-section)', fontWeight: '600' },
  { tag: tags.definition(tags.variableName), color: 'var(--bv-ini-key)' },
  { tag: tags.variableName, color: 'var(--bv-ini-key)' },
  { tag: tags.string, color: 'var(--bv-ini-value)' },
  { tag: tags.atom, color: 'var(--bv-ini-atom)' },
]);

const baseTheme = EditorView.theme({
  '&': { fontSize: '13px', border: '1px solid var(--mantine-color-default-border)', borderRadius: 'var(--mantine-radius-md)' },
  '&.cm-focused': { outline: '2px solid var(--mantine-color-brand-5)', outlineOffset: '-1px' },
  '.cm-scroller': { fontFamily: 'var(--mantine-font-family-monospace)', lineHeight: '1.5' },
  '.cm-gutters': { background: 'var(--mantine-color-default-hover)', color: 'var(--bv-ini-comment)', border: 'none' },
  '.cm-activeLine': { background: 'color-mix(in srgb, var(--mantine-color-brand-5) 7%, transparent)' },
  '.cm-activeLineGutter': { background: 'color-mix(in srgb, var(--mantine-color-brand-5) 12%, transparent)' },
  '.cm-panels': { background: 'var(--mantine-color-body)', color: 'var(--mantine-color-text)' },
});

/** CodeMirror for INI text. `value` replaces the document only when it differs from what the editor holds. */
export default function IniEditor({
  value,
  onChange,
  readOnly = false,
  height = '60vh',
  label,
}: {
  value: string;
  onChange?: (v: string) => void;
  readOnly?: boolean;
  height?: string;
  label: string;
}) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const dark = useComputedColorScheme('light') === 'dark';
  const themeConf = useRef(new Compartment());
  const roConf = useRef(new Compartment());

  useEffect(() => {
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: value,
        extensions: [
          lineNumbers(),
          highlightActiveLineGutter(),
          highlightSpecialChars(),
          history(),
          drawSelection(),
          highlightActiveLine(),
          highlightSelectionMatches(),
          search({ top: true }),
          StreamLanguage.define(properties),
          syntaxHighlighting(iniHighlight),
          keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
          baseTheme,
          themeConf.current.of(EditorView.theme({}, { dark })),
          roConf.current.of([EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)]),
          EditorView.contentAttributes.of({ 'aria-label': label }),
          EditorView.updateListener.of((u) => {
            if (u.docChanged) onChangeRef.current?.(u.state.doc.toString());
          }),
          EditorView.theme({ '&': { height }, '.cm-scroller': { overflow: 'auto' } }),
        ],
      }),
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
    // The editor is created once; later props go through the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const cur = v.state.doc.toString();
    if (cur !== value) v.dispatch({ changes: { from: 0, to: cur.length, insert: value } });
  }, [value]);

  useEffect(() => {
    view.current?.dispatch({ effects: themeConf.current.reconfigure(EditorView.theme({}, { dark })) });
  }, [dark]);

  useEffect(() => {
    view.current?.dispatch({
      effects: roConf.current.reconfigure([EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)]),
    });
  }, [readOnly]);

  return <div ref={host} data-testid="ini-editor" />;
}
