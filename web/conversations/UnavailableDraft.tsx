import { ClipboardCopy, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { Button } from '../kit';
import { copyText, StatusNotice } from '../core/pieces';
import type { Translate } from '../core/i18n';
import type { DesktopStore } from '../core/store/DesktopStore';
import type { View } from '../core/store/view';
import { KeptDraft } from './composer/RecoveryActions';
import '../styles/conversations.css';

// A room that became unavailable keeps what the person had typed there: this shows it and
// offers it back, so the text is never lost, or lets it go for good.
export function UnavailableDraft({
  desktop,
  view,
  roomId,
  t,
}: {
  readonly desktop: DesktopStore;
  readonly view: View;
  readonly roomId: string;
  readonly t: Translate;
}) {
  const [notice, setNotice] = useState<'' | 'copied' | 'copyFailed'>('');
  const draft = view.drafts.get(roomId);
  if (draft === undefined || draft.text.trim() === '') return null;
  return (
    <div className="unavailable-draft">
      <KeptDraft draft={draft} t={t} shown />
      <div className="unavailable-draft-actions">
        <Button
          variant="secondary"
          size="sm"
          icon={<ClipboardCopy />}
          onClick={() => void copyText(draft.text).then((done) => setNotice(done ? 'copied' : 'copyFailed'))}
        >
          {t('copyDraft')}
        </Button>
        <Button
          variant="ghost"
          size="sm"
          icon={<Trash2 />}
          onClick={() => {
            setNotice('');
            desktop.discardKeptDraft(roomId);
          }}
        >
          {t('discardDraft')}
        </Button>
      </div>
      <StatusNotice>{notice === '' ? '' : t(notice)}</StatusNotice>
    </div>
  );
}
