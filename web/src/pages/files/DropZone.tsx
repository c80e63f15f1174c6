import { useRef, useState, type ReactNode } from 'react';
import { Box, Center, Text } from '@mantine/core';
import { IconUpload } from '../../components/icons';

const carriesFiles = (e: React.DragEvent) => [...e.dataTransfer.types].includes('Files');

/** Files dropped on the listing are uploaded into the folder shown. */
export function DropZone({ onFiles, disabled, children }: { onFiles: (files: File[]) => void; disabled?: boolean; children: ReactNode }) {
  const [over, setOver] = useState(false);
  // dragenter and dragleave fire for every child crossed; count them.
  const depth = useRef(0);
  return (
    <Box
      pos="relative"
      onDragEnter={(e) => {
        if (disabled || !carriesFiles(e)) return;
        e.preventDefault();
        depth.current++;
        setOver(true);
      }}
      onDragOver={(e) => {
        if (disabled || !carriesFiles(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
      }}
      onDragLeave={() => {
        if (depth.current > 0 && --depth.current === 0) setOver(false);
      }}
      onDrop={(e) => {
        if (disabled || !carriesFiles(e)) return;
        e.preventDefault();
        depth.current = 0;
        setOver(false);
        onFiles([...e.dataTransfer.files]);
      }}
    >
      {children}
      {over && (
        <Center
          pos="absolute"
          inset={0}
          style={{
            minHeight: 120,
            border: '2px dashed var(--mantine-primary-color-filled)',
            borderRadius: 'var(--mantine-radius-md)',
            background: 'color-mix(in srgb, var(--mantine-color-body) 85%, transparent)',
            pointerEvents: 'none',
          }}
        >
          <Text fw={600} c="var(--mantine-primary-color-filled)" style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <IconUpload size={20} /> Solte para enviar a esta pasta
          </Text>
        </Center>
      )}
    </Box>
  );
}
