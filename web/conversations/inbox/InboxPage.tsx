import { ArrowLeft, ArrowRight, ChevronRight, RefreshCw } from 'lucide-react';
import { useLayoutEffect, useRef } from 'react';
import { formatMessageDate, type Locale } from '../../core/i18n';
import { plainExcerpt } from '../../core/markdown/plainExcerpt';
import { RowButton } from '../../core/pieces';
import type { InboxItem } from '../../core/records';
import type { InboxScreenProps } from '../../core/screens';
import '../../styles/controls.css';
import '../../styles/inbox.css';

function dateText(when: number, locale: Locale): string {
  return formatMessageDate(when, locale);
}

function dateTime(when: number): string | undefined {
  return Number.isFinite(when) ? new Date(when).toISOString() : undefined;
}

export function InboxPage({ desktop, inbox, t, locale }: InboxScreenProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  const cursor = inbox.cursors.length === 0 ? '' : inbox.cursors[inbox.cursors.length - 1];

  // A new page starts reading at its top, once the page has been answered.
  useLayoutEffect(() => {
    heading.current?.focus({ preventScroll: true });
  }, [cursor]);

  const data = inbox.data;
  const items: readonly InboxItem[] = data?.items ?? [];
  const firstPage = inbox.cursors.length === 0;
  const hasNext = data?.nextCursor !== undefined;

  let body = null;
  if (items.length > 0) {
    body = (
      <ul className="record-list inbox-list" aria-label={t('inbox')}>
        {items.map((item) => (
          <li key={item.id}>
            <RowButton className="inbox-row" onClick={() => void desktop.openInboxSource(item)}>
              <span className="inbox-row-text">
                <span className="inbox-row-preview">{plainExcerpt(item.preview) || t('inboxNoPreview')}</span>
                <span className="inbox-row-meta" title={item.fullTitle}>
                  {`${item.actorName} · ${t(item.actorType)} · ${item.title}${item.fullTitle === undefined ? '' : '…'} · `}
                  {Number.isFinite(item.date) && (
                    <time dateTime={dateTime(item.date)}>{dateText(item.date, locale)}</time>
                  )}
                </span>
              </span>
              <ChevronRight className="inbox-row-chevron" aria-hidden="true" focusable="false" />
            </RowButton>
          </li>
        ))}
      </ul>
    );
  } else if (data !== undefined) {
    body = (
      <p className="topic-muted inbox-status" role="status">
        {t(data.pendingCount > 0 ? 'inboxEmptyPage' : 'inboxEmpty')}
      </p>
    );
  } else if (inbox.failed !== true) {
    body = (
      <p className="topic-muted inbox-status" role="status">
        {t('inboxLoading')}
      </p>
    );
  }

  return (
    <div className="inbox-scroll">
      <div className="page inbox-page">
        <header className="inbox-head">
          <h1 ref={heading} tabIndex={-1} className="inbox-title">
            {t('inbox')}
          </h1>
          <p className="topic-muted">{t('inboxIntro')}</p>
        </header>
        {inbox.failed === true && (
          <div className="inbox-failed" role="status">
            <p className="inbox-failed-text">{t('inboxRefreshFailed')}</p>
            <button type="button" className="topic-btn topic-btn-secondary" onClick={() => void desktop.refreshInbox()}>
              <RefreshCw aria-hidden="true" focusable="false" />
              {t('retry')}
            </button>
          </div>
        )}
        {body}
        {(!firstPage || hasNext) && (
          <nav className="inbox-pages" aria-label={t('inboxPageNav')}>
            <button
              type="button"
              className="topic-btn topic-btn-secondary"
              disabled={firstPage}
              onClick={() => void desktop.refreshInbox('previous')}
            >
              <ArrowLeft aria-hidden="true" focusable="false" />
              {t('inboxPrevious')}
            </button>
            <button
              type="button"
              className="topic-btn topic-btn-secondary"
              disabled={!hasNext}
              onClick={() => void desktop.refreshInbox('next')}
            >
              {t('inboxNext')}
              <ArrowRight aria-hidden="true" focusable="false" />
            </button>
          </nav>
        )}
      </div>
    </div>
  );
}
