import { ArrowLeft, ShieldCheck } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { ActionButton, EmptyPane, roomTitle } from '../core/pieces';
import type { ScreenProps } from '../core/screens';
import type { Room } from '../core/records';
import { ConversationView } from './ConversationView';
import { DmRoster } from './DmRoster';
import { UnavailableDraft } from './UnavailableDraft';
import '../styles/conversations.css';

export interface ConversationsPageProps extends ScreenProps {
  readonly kind: 'dm';
}

// The page "dms": the roster on the left, the open conversation on the right; in a narrow
// window only one of them shows.
export function ConversationsPage({ desktop, view, t, locale }: ConversationsPageProps) {
  const [search, setSearch] = useState('');
  const lastClicked = useRef<HTMLButtonElement | null>(null);
  const backRequested = useRef(false);
  const searchField = useRef<HTMLInputElement>(null);
  const detail = useRef<HTMLElement>(null);

  const selectedId = view.selected.dm;
  const room = selectedId === undefined ? undefined : view.dms.find((entry) => entry.id === selectedId);
  const exists = room !== undefined;

  useEffect(() => {
    if (selectedId !== undefined) {
      // The composer has already taken the focus for a draft's reply: leave it there.
      const pane = detail.current;
      if (pane !== null && !(pane.contains(document.activeElement) && document.activeElement instanceof HTMLTextAreaElement)) {
        pane.focus({ preventScroll: true });
      }
    } else if (backRequested.current) {
      backRequested.current = false;
      const button = lastClicked.current;
      const target = button !== null && button.isConnected ? button : searchField.current;
      target?.focus({ preventScroll: true });
    }
  }, [selectedId, exists]);

  // Stable, so a store update does not re-render every roster row.
  const open = useCallback(
    (entry: Room, button: HTMLButtonElement) => {
      lastClicked.current = button;
      desktop.select('dm', entry.id);
    },
    [desktop],
  );

  const back = () => {
    backRequested.current = true;
    desktop.select('dm');
  };

  let pane;
  if (room !== undefined) {
    pane = (
      <ConversationView
        key={`${room.id}/${room.conversation}/${room.membershipSince ?? ''}`}
        room={room}
        desktop={desktop}
        view={view}
        t={t}
        locale={locale}
        onBack={back}
      />
    );
  } else if (selectedId !== undefined) {
    pane = (
      <EmptyPane title={t('conversationUnavailable')} description={t('conversationUnavailableHelp')}>
        <ActionButton
          labeled
          className="conversation-back"
          label={t('backToDMs')}
          icon={<ArrowLeft />}
          onClick={back}
        />
        {view.denied.has(selectedId) && (
          <ActionButton
            labeled
            label={t('checkAccess')}
            icon={<ShieldCheck />}
            busy={view.syncing}
            onClick={() => void desktop.refresh(true)}
          />
        )}
        <UnavailableDraft desktop={desktop} view={view} roomId={selectedId} t={t} />
      </EmptyPane>
    );
  } else {
    pane = <EmptyPane title={t('pickDM')} description={t('pickConversationHelp')} />;
  }

  return (
    <div className="conversation-layout" data-room={selectedId !== undefined}>
      <DmRoster
        view={view}
        t={t}
        locale={locale}
        search={search}
        onSearch={setSearch}
        onOpen={open}
        searchField={searchField}
      />
      <section
        ref={detail}
        className="conversation-detail"
        aria-label={room === undefined ? t('conversationDetail') : roomTitle(room, t)}
        tabIndex={-1}
      >
        {pane}
      </section>
    </div>
  );
}
