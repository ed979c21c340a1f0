import { ChevronDown, Copy, Maximize2, Minimize2 } from 'lucide-react';
import { useEffect, useId, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from 'react';
import { countText, type Locale, type Translate } from '../../core/i18n';
import { copyText } from '../../core/pieces';
import type { AgentSettings } from '../../core/records';
import type { DesktopStore } from '../../core/store/DesktopStore';
import { PlainButton } from './PlainButton';
import {
  draftText,
  editDraft,
  fieldErrors,
  introLimit,
  introductionLength,
  joinIntroduction,
  sameSettings,
  saveShortcut,
  settingsValid,
  type FormActivity,
  type SettingsDraft,
} from './settingsDraft';

export interface AgentSettingsFormProps {
  // The saved settings.
  readonly current: AgentSettings;
  readonly id: string;
  readonly t: Translate;
  readonly locale: Locale;
  readonly desktop: Pick<DesktopStore, 'deviceAction'>;
  // An inspector action is pending.
  readonly locked: boolean;
  readonly reportActivity: (activity: FormActivity) => void;
  // Places the form and its footer in the inspector, the footer below the scrolling body.
  readonly layout: (form: ReactNode, footer: ReactNode) => ReactNode;
}

function platformName(): string | undefined {
  return globalThis.navigator?.platform;
}

function Switch({
  checked,
  onChange,
  disabled,
  labelledBy,
  describedBy,
  id,
}: {
  readonly checked: boolean;
  readonly onChange: (checked: boolean) => void;
  readonly disabled: boolean;
  readonly labelledBy?: string;
  readonly describedBy?: string;
  readonly id?: string;
}) {
  return (
    <input
      id={id}
      type="checkbox"
      role="switch"
      className="agent-switch"
      checked={checked}
      disabled={disabled}
      aria-checked={checked}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      onChange={(event) => onChange(event.target.checked)}
    />
  );
}

export function AgentSettingsForm({ current, id, t, locale, desktop, locked, reportActivity, layout }: AgentSettingsFormProps) {
  const [draft, setDraft] = useState<SettingsDraft | null>(null);
  const [status, setStatus] = useState('');
  const [copyStatus, setCopyStatus] = useState('');
  const [saving, setSaving] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const flight = useRef(false);
  const mounted = useRef(true);
  const form = useRef<HTMLFormElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const introField = useRef<HTMLTextAreaElement>(null);
  const introBox = useRef<HTMLDivElement>(null);
  const report = useRef(reportActivity);
  report.current = reportActivity;
  const ids = useId();
  const formId = `${ids}-form`;

  const values = draft?.values ?? current;
  const disabled = saving || locked;
  const automatic = values.replyPolicy === 'automatic';
  const used = introductionLength(values.introduction);
  const joined = joinIntroduction(values.introduction);
  const hasBreaks = joined !== values.introduction;
  const valid = settingsValid(values);
  const dirty = draft !== null;
  const conflict = draft !== null && (draft.stale || !sameSettings(draft.base, current));
  const canSave = valid && dirty && !conflict && !disabled;
  const errors = fieldErrors(values, current);
  const activity: FormActivity = saving ? 'saving' : dirty ? 'dirty' : 'idle';

  useEffect(() => {
    report.current(activity);
  }, [activity]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      report.current('idle');
    };
  }, []);

  const wasExpanded = useRef(expanded);
  useEffect(() => {
    if (expanded === wasExpanded.current) return;
    wasExpanded.current = expanded;
    if (expanded) introBox.current?.scrollIntoView?.({ block: 'nearest' });
    else if (introField.current !== null && document.activeElement === introField.current) {
      form.current?.scrollIntoView?.({ block: 'nearest' });
    }
  }, [expanded]);

  function change<K extends keyof AgentSettings>(member: K, value: AgentSettings[K]) {
    setDraft((previous) => editDraft(previous, current, member, value));
    setStatus('');
  }

  async function save() {
    if (!canSave || flight.current || draft === null) return;
    flight.current = true;
    setSaving(true);
    setStatus('');
    const sent = draft.values;
    try {
      const result = await desktop.deviceAction({ op: 'save_settings', id, settings: sent, expected: current });
      if (!mounted.current) return;
      if (result === '') {
        setDraft(null);
        setStatus('saved');
      } else if (result === 'settingsChanged') {
        setDraft((previous) => (previous === null ? previous : { ...previous, stale: true }));
        setStatus('settingsChanged');
      } else {
        setStatus(result);
      }
    } catch {
      // The draft stays; the person may save again.
      if (mounted.current) setStatus('actionUnavailable');
    } finally {
      flight.current = false;
      if (mounted.current) setSaving(false);
    }
  }

  function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    void save();
  }

  function onKeyDown(event: KeyboardEvent<HTMLFormElement>) {
    if (event.key.toLowerCase() !== 's' || !(event.metaKey || event.ctrlKey) || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (canSave) void save();
  }

  function reset() {
    setDraft(null);
    setStatus('');
    setCopyStatus('');
    nameField.current?.focus();
  }

  async function copyDraft() {
    const copied = await copyText(draftText(values));
    if (mounted.current) setCopyStatus(copied ? 'settingsDraftCopied' : 'settingsDraftCopyFailed');
  }

  function join() {
    change('introduction', joined.trim());
    introField.current?.focus();
  }

  const statusText = saving
    ? t('settingsSaving')
    : conflict
      ? t('settingsDraftConflict')
      : !valid
        ? t('settingsInvalid')
        : status !== ''
          ? t(status)
          : dirty
            ? t('settingsSaveReady').replace('{shortcut}', saveShortcut(platformName()))
            : t('settingsUnchanged');
  const tone =
    conflict || !valid || status === 'actionUnavailable'
      ? 'attention'
      : status === 'saved'
        ? 'success'
        : dirty
          ? 'dirty'
          : 'idle';

  const introError = hasBreaks
    ? t('settingsIntroBreaks')
    : used > introLimit
      ? countText(t, 'settingsIntroLong', used - introLimit, locale)
      : t('settingsIntroError');

  const nameId = `${ids}-name`;
  const introId = `${ids}-intro`;
  const replyId = `${ids}-reply`;
  const scopeId = `${ids}-scope`;
  const contextId = `${ids}-context`;
  const lazyId = `${ids}-lazy`;

  const body = (
    <form
      ref={form}
      id={formId}
      className="agent-settings"
      data-expanded={expanded || undefined}
      noValidate
      aria-label={t('agentSettings')}
      onSubmit={submit}
      onKeyDown={onKeyDown}
    >
      {conflict && (
        <div className="agent-stale-bar">
          <PlainButton look="secondary" small icon={<Copy aria-hidden="true" focusable="false" />} onClick={() => void copyDraft()}>
            {t('copySettingsDraft')}
          </PlainButton>
          {copyStatus !== '' && (
            <span role="status" className="agent-hint">
              {t(copyStatus)}
            </span>
          )}
        </div>
      )}
      <section className="agent-group" aria-labelledby={`${ids}-profile`}>
        <h2 id={`${ids}-profile`} className="agent-group-title">
          {t('agentProfile')}
        </h2>
        <div className="agent-field">
          <label htmlFor={nameId} className="agent-label">
            {t('name')}
          </label>
          <input
            ref={nameField}
            id={nameId}
            type="text"
            className="agent-input"
            value={values.name}
            disabled={disabled}
            aria-invalid={errors.name || undefined}
            aria-describedby={errors.name ? `${nameId}-error` : undefined}
            onChange={(event) => change('name', event.target.value)}
          />
          {errors.name && (
            <p id={`${nameId}-error`} className="agent-error">
              {t('settingsNameError')}
            </p>
          )}
        </div>
        <div className="agent-field" ref={introBox}>
          <div className="agent-label-row">
            <label htmlFor={introId} className="agent-label">
              {t('intro')}
            </label>
            <span className="agent-counter" data-over={used > introLimit || undefined}>
              {t('charactersRemaining').replace('{used}', String(used)).replace('{limit}', String(introLimit))}
            </span>
            <button
              type="button"
              className="agent-intro-toggle"
              disabled={disabled}
              aria-pressed={expanded}
              onClick={() => {
                setExpanded((value) => !value);
                introField.current?.focus({ preventScroll: true });
              }}
            >
              {expanded ? <Minimize2 aria-hidden="true" focusable="false" /> : <Maximize2 aria-hidden="true" focusable="false" />}
              <span>{t(expanded ? 'collapseIntro' : 'expandIntro')}</span>
            </button>
          </div>
          <textarea
            ref={introField}
            id={introId}
            className="agent-input agent-textarea"
            rows={expanded ? 16 : 8}
            placeholder={t('introPlaceholder')}
            value={values.introduction}
            disabled={disabled}
            aria-invalid={errors.introduction || undefined}
            aria-describedby={`${introId}-note`}
            onChange={(event) => change('introduction', event.target.value)}
          />
          {errors.introduction ? (
            <div className="agent-error-row">
              <p id={`${introId}-note`} className="agent-error">
                {introError}
              </p>
              {hasBreaks && (
                <PlainButton look="secondary" small disabled={disabled} onClick={join}>
                  {t('joinIntro')}
                </PlainButton>
              )}
            </div>
          ) : (
            <p id={`${introId}-note`} className="agent-hint">
              {t('introHint')}
            </p>
          )}
        </div>
      </section>
      <section className="agent-group agent-group-runtime" aria-labelledby={`${ids}-reply-label`}>
        <h2 className="agent-group-title agent-switch-row">
          <label id={`${ids}-reply-label`} htmlFor={replyId}>
            {t('replyPolicy')}
          </label>
          <Switch
            id={replyId}
            checked={automatic}
            disabled={disabled}
            describedBy={`${replyId}-hint`}
            onChange={(on) => change('replyPolicy', on ? 'automatic' : 'disabled')}
          />
        </h2>
        <p id={`${replyId}-hint`} className="agent-hint">
          {t('settingsReplyHint')}
        </p>
        <div className="agent-field">
          <label htmlFor={scopeId} className="agent-label">
            {t('newMessages')}
          </label>
          <span className="agent-select-wrap">
            <select
              id={scopeId}
              className="agent-input agent-select"
              value={values.newMessages}
              disabled={disabled || !automatic}
              onChange={(event) => change('newMessages', event.target.value === 'direct-only' ? 'direct-only' : 'topic-policy')}
            >
              <option value="topic-policy">{t('topicPolicy')}</option>
              <option value="direct-only">{t('directOnly')}</option>
            </select>
            <ChevronDown className="agent-select-chevron" aria-hidden="true" focusable="false" />
          </span>
        </div>
        <h3 className="agent-subtitle">{t('runtimePreferences')}</h3>
        <div className="agent-field agent-field-inline">
          <div className="agent-field-text">
            <label htmlFor={contextId} className="agent-label">
              {t('context')}
            </label>
            <p id={`${contextId}-hint`} className="agent-hint">
              {t('settingsContextHint')}
            </p>
            {errors.contextMessages && (
              <p id={`${contextId}-error`} className="agent-error">
                {t('settingsContextError')}
              </p>
            )}
          </div>
          <input
            id={contextId}
            type="number"
            className="agent-input agent-number"
            required
            min={0}
            max={50}
            step={1}
            value={Number.isNaN(values.contextMessages) ? '' : values.contextMessages}
            disabled={disabled}
            aria-invalid={errors.contextMessages || undefined}
            aria-describedby={`${contextId}-hint${errors.contextMessages ? ` ${contextId}-error` : ''}`}
            onChange={(event) => {
              const text = event.target.value;
              change('contextMessages', text.trim() === '' ? Number.NaN : Number(text));
            }}
          />
        </div>
        <div className="agent-field agent-field-inline">
          <div className="agent-field-text">
            <label htmlFor={lazyId} className="agent-label">
              {t('lazy')}
            </label>
            <p id={`${lazyId}-hint`} className="agent-hint">
              {t('settingsLazyHelp')}
            </p>
          </div>
          <Switch
            id={lazyId}
            checked={values.lazyLoading}
            disabled={disabled}
            describedBy={`${lazyId}-hint`}
            onChange={(on) => change('lazyLoading', on)}
          />
        </div>
      </section>
    </form>
  );

  const footer = (
    <div className="agent-footer-row">
      <p role="status" className="agent-save-status" data-tone={tone}>
        {statusText}
      </p>
      <div className="agent-footer-actions">
        {dirty && (
          <PlainButton look="ghost" disabled={disabled} onClick={reset}>
            {t('resetSettings')}
          </PlainButton>
        )}
        <PlainButton
          type="submit"
          form={formId}
          look="primary"
          aria-keyshortcuts="Meta+S Control+S"
          disabled={!canSave}
        >
          {t(saving ? 'settingsSaving' : 'save')}
        </PlainButton>
      </div>
    </div>
  );

  return <>{layout(body, footer)}</>;
}
