// Small text helpers shared by the topic views.

const stateKeys: Readonly<Record<string, string>> = {
  open: 'stateOpen',
  draft: 'stateDraft',
  paused: 'statePaused',
  closed: 'stateClosed',
  archived: 'stateArchived',
};

const typeKeys: Readonly<Record<string, string>> = {
  discussion: 'topicTypeDiscussion',
  social: 'topicTypeSocial',
  activity: 'topicTypeActivity',
};

export function topicStateKey(state: string | undefined): string | undefined {
  return state !== undefined && Object.hasOwn(stateKeys, state) ? stateKeys[state] : undefined;
}

export function topicTypeKey(type: string | undefined): string | undefined {
  return type !== undefined && Object.hasOwn(typeKeys, type) ? typeKeys[type] : undefined;
}

function isWide(point: number): boolean {
  return (
    (point >= 0x3000 && point <= 0x9fff) || (point >= 0xf900 && point <= 0xfaff) || (point >= 0xff00 && point <= 0xffef)
  );
}

// Whether a brief is long enough to be collapsed: more than three non-blank lines, or wider
// than 140 columns with ideographs counting double.
export function isLongText(text: string): boolean {
  if (text === '') return false;
  if (text.split('\n').filter((line) => line.trim() !== '').length > 3) return true;
  let width = 0;
  for (const char of text) {
    width += isWide(char.codePointAt(0) as number) ? 2 : 1;
    if (width > 140) return true;
  }
  return false;
}

export function capCount(count: number): string {
  return count > 99 ? '99+' : String(count);
}
