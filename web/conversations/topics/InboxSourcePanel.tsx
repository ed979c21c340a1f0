import { ArrowLeft, RefreshCw, Reply } from 'lucide-react';
import type { Translate } from '../../core/i18n';
import type { Message, Room } from '../../core/records';
import type { DesktopStore } from '../../core/store/DesktopStore';
import type { InboxSource, View } from '../../core/store/view';
import '../../styles/topicDiscussion.css';

const titles = {
  loading: 'inboxSourceOpening',
  retry: 'inboxSourceRetry',
  missing: 'inboxSourceMissing',
  ready: 'inboxRequestEarlier',
} as const;

function keptMessage(source: InboxSource, view: View | undefined): Message | undefined {
  if (source.message !== undefined) return source.message;
  const page = view?.topicViews.get(source.topic)?.get(source.id)?.page;
  if (page === undefined) return undefined;
  if (page.focus?.id === source.id) return page.focus;
  if (page.root?.id === source.id) return page.root;
  return page.rows.find((row) => row.id === source.id);
}

export interface InboxSourcePanelProps {
  readonly source: InboxSource;
  readonly desktop: DesktopStore;
  readonly t: Translate;
  readonly room?: Room;
  readonly view?: View;
  readonly canReply?: boolean;
}

// Why an inbox request's message is not shown in the stream, and what can be done.
export function InboxSourcePanel({ source, desktop, t, room, view, canReply = false }: InboxSourcePanelProps) {
  const message = keptMessage(source, view);
  const item = message === undefined ? view?.inbox.data?.items.find((entry) => entry.id === source.id) : undefined;
  const summary =
    message !== undefined
      ? { actor: message.actorName, text: message.text ?? '' }
      : item !== undefined
        ? { actor: item.actorName, text: item.preview }
        : undefined;

  return (
    <section className="topic-source" role="status" aria-live="polite">
      <p className="topic-source-title">{t(titles[source.state])}</p>
      {source.state === 'ready' && summary !== undefined && (
        <p className="topic-muted topic-source-summary">
          <strong>{summary.actor}</strong>
          {summary.text !== '' && ` · ${summary.text.slice(0, 160)}`}
        </p>
      )}
      <div className="topic-source-actions">
        {source.state === 'ready' && room !== undefined && message !== undefined && (
          <button
            type="button"
            className="topic-btn topic-btn-primary"
            disabled={!canReply}
            onClick={() =>
              desktop.editDraft(room, {
                reply: source.id,
                replyPreview: { actor: message.actorName, text: (message.text ?? '').slice(0, 160) },
              })
            }
          >
            <Reply aria-hidden="true" focusable="false" />
            {t('replyToRequest')}
          </button>
        )}
        {source.state === 'retry' && (
          <button type="button" className="topic-btn topic-btn-secondary" onClick={() => void desktop.openInboxSource(source)}>
            <RefreshCw aria-hidden="true" focusable="false" />
            {t('retry')}
          </button>
        )}
        {source.state !== 'loading' && (
          <button type="button" className="topic-btn topic-btn-secondary" onClick={() => desktop.navigate('inbox')}>
            <ArrowLeft aria-hidden="true" focusable="false" />
            {t('backToInbox')}
          </button>
        )}
      </div>
    </section>
  );
}
