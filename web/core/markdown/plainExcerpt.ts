// Markdown as one plain line, for previews, reply excerpts and list rows: the marks go, code
// and math keep their source (math without its delimiters), so a line never shows "**" or
// "$$". Code blocks and images have no line of their own and are left out.

// Code, math and escaped marks are set aside first, so their "*" and "_" are not read
// as emphasis. A code span opens and closes with backtick runs of the same length.
const protectedSpans =
  /(?<!`)(`+)(?!`)([^\n]*?[^`\n])\1(?!`)|\$\$([\s\S]+?)\$\$|\\\[([\s\S]+?)\\\]|\\\(([\s\S]+?)\\\)|\$(?!\s)([^$\n]*?[^\s$\\])\$(?!\d)|\$\$([\s\S]*)$|\\([!-/:-@[-`{-~])/g;

const hole = (index: number) => `\uE000${index}\uE001`;

// As the message renderer reads a fence: only at the start of a line (at most three spaces
// in), three or more backticks or tildes (a backtick fence's info string holds no backtick),
// closed by a line of the same mark at least as long; one left open runs to the end. A run
// of backticks within a line is no fence.
const fenceOpen = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const fenceClose = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;

function withoutCodeBlocks(markdown: string): string {
  const lines: string[] = [];
  let fence: string | undefined;
  for (const line of markdown.split('\n')) {
    if (fence === undefined) {
      const open = fenceOpen.exec(line);
      if (open === null || (open[1]!.startsWith('`') && open[2]!.includes('`'))) lines.push(line);
      else {
        fence = open[1]!;
        lines.push('');
      }
      continue;
    }
    const close = fenceClose.exec(line);
    if (close !== null && close[1]![0] === fence[0] && close[1]!.length >= fence.length) fence = undefined;
  }
  return lines.join('\n');
}

export function plainExcerpt(markdown: string): string {
  if (markdown === '') return '';
  const kept: string[] = [];
  let text = withoutCodeBlocks(markdown).replace(protectedSpans, (...groups: unknown[]) => {
    // The first group is a code span's backtick run, not its text.
    const source = groups.slice(2, 9).find((group) => typeof group === 'string') as string | undefined;
    kept.push(source ?? '');
    return hole(kept.length - 1);
  });
  text = text
    .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/<(https?:[^>\s]+)>/g, '$1')
    .replace(/^[ \t]{0,3}#{1,6}[ \t]+/gm, '')
    .replace(/^[ \t]{0,3}(?:>[ \t]?)+/gm, '')
    .replace(/^[ \t]*(?:[-*+]|\d{1,9}[.)])[ \t]+(?:\[[ xX]\][ \t]+)?/gm, '')
    .replace(/^[ \t]{0,3}(?:[-*_][ \t]*){3,}$/gm, '')
    .replace(/(\*\*|__)(?=\S)([\s\S]*?\S)\1/g, '$2')
    .replace(/~~(?=\S)([\s\S]*?\S)~~/g, '$1')
    .replace(/\*(?=[^\s*])([^*]*?[^\s*])\*/g, '$1')
    .replace(/(^|[^\p{L}\p{N}_])_(?=[^\s_])([^_]*?[^\s_])_(?![\p{L}\p{N}_])/gu, '$1$2');
  text = text.replace(/\uE000(\d+)\uE001/g, (_match, index: string) => kept[Number(index)] ?? '');
  return text.replace(/\s+/g, ' ').trim();
}
