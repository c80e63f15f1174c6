import { useRef } from 'react';
import { Button } from '@mantine/core';
import { IconUpload } from '../../components/icons';

/** Opens the file picker; the same file can be picked again right after. */
export function UploadButton({ onFiles, loading }: { onFiles: (files: File[]) => void; loading: boolean }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <input
        ref={input}
        type="file"
        multiple
        hidden
        aria-label="Arquivos para enviar"
        data-testid="upload-input"
        onChange={(e) => {
          const files = [...(e.currentTarget.files ?? [])];
          e.currentTarget.value = '';
          onFiles(files);
        }}
      />
      <Button leftSection={<IconUpload size={16} />} loading={loading} onClick={() => input.current?.click()}>
        Enviar arquivos
      </Button>
    </>
  );
}
