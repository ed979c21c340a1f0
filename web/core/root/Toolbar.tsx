import { Bell, Cloud, GalleryVerticalEnd, Inbox, MessagesSquare, Monitor, Users } from 'lucide-react';
import type { MouseEvent, ReactNode } from 'react';
import { Badge, Button, Icon, IconButton, TopNav, Tooltip } from '../../kit';
import { countText, type Locale, type Translate } from '../i18n';
import { ActionButton, BrandMark } from '../pieces';
import type { DesktopStore } from '../store/DesktopStore';
import { isOnline, type Page, type View } from '../store/view';

export interface ToolbarProps {
  readonly desktop: DesktopStore;
  readonly view: View;
  readonly t: Translate;
  readonly locale: Locale;
  readonly changePage: (page: Page, button: HTMLElement | null) => void;
}

interface Entry {
  readonly page: Page;
  readonly icon: ReactNode;
}

const entries: readonly Entry[] = [
  { page: 'topics', icon: <GalleryVerticalEnd /> },
  { page: 'dms', icon: <MessagesSquare /> },
  { page: 'contacts', icon: <Users /> },
  { page: 'devices', icon: <Monitor /> },
];

export function Toolbar({ desktop, view, t, locale, changePage }: ToolbarProps) {
  const press = (page: Page) => (event: MouseEvent<HTMLButtonElement>) => changePage(page, event.currentTarget);
  const number = new Intl.NumberFormat(locale);

  const pending = view.inbox.data?.pendingCount ?? 0;
  const pendingText = countText(t, 'inboxPending', pending, locale);
  const inboxLabel = pending > 0 ? `${t('inbox')} · ${pendingText}` : t('inbox');

  const online = isOnline(view);
  const syncLabel = `${view.syncing ? t('refreshing') : t('sync')} · ${online ? t('online') : t('offline')}`;
  const homeShown = view.page === 'home';

  const start = (
    <ul className="top-links">
      <li className="logo-control" data-selected={homeShown || undefined}>
        <ActionButton label={`TOLVI · ${t('home')}`} icon={<BrandMark />} current={homeShown} onClick={press('home')} />
        {view.unread !== null && view.unread > 0 && (
          <Tooltip content={t('hasUnreadConversations')}>
            <span className="unread" role="img" aria-label={t('hasUnreadConversations')}>
              <Icon size="sm">
                <Bell />
              </Icon>
            </span>
          </Tooltip>
        )}
      </li>
      {entries.map(({ page, icon }) => {
        const shown = view.page === page;
        return (
          <li key={page} data-selected={shown || undefined}>
            <ActionButton labeled label={t(page)} icon={icon} current={shown} onClick={press(page)} />
          </li>
        );
      })}
    </ul>
  );

  const end = (
    <ul className="top-actions">
      <li data-selected={view.page === 'inbox' || undefined}>
        <Button
          variant="ghost"
          icon={<Inbox />}
          aria-label={inboxLabel}
          current={view.page === 'inbox'}
          onClick={press('inbox')}
        >
          {t('inbox')}
          {pending > 0 && (
            <Badge tone="attention" className="inbox-count" aria-hidden="true">
              {pending > 99 ? '99+' : number.format(pending)}
            </Badge>
          )}
        </Button>
      </li>
      <li>
        <IconButton
          variant="ghost"
          className="sync-control"
          data-online={online || undefined}
          label={syncLabel}
          icon={<Cloud />}
          loading={view.syncing}
          onClick={() => void desktop.refresh(true)}
        />
      </li>
    </ul>
  );

  return <TopNav className="desktop-toolbar" label={t('nav')} start={start} end={end} />;
}
