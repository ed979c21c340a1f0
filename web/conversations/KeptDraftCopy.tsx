import { ClipboardCopy } from 'lucide-react';
import { useState } from 'react';
import { Button } from '../kit';
import { copyText, StatusNotice } from '../core/pieces';
import type { Translate } from '../core/i18n';
import type { View } from '../core/store/view';

// A room that became unavailable keeps what the person had typed there; this offers it
// back so the text is never lost.
export function KeptDraftCopy({ view, roomId, t }: { readonly view: View; readonly roomId: string; readonly t: Translate }) {
  const [notice, setNotice] = useState<'' | 'copied' | 'copyFailed'>('');
  const text = view.drafts.get(roomId)?.text ?? '';
  if (text.trim() === '') return null;
  return (
    <>
      <Button
        variant="secondary"
        size="sm"
        icon={<ClipboardCopy />}
        onClick={() => void copyText(text).then((done) => setNotice(done ? 'copied' : 'copyFailed'))}
      >
        {t('copyDraft')}
      </Button>
      <StatusNotice>{notice === '' ? '' : t(notice)}</StatusNotice>
    </>
  );
}
