// Markdown as one plain line, for previews, reply excerpts and list rows: the marks go, code
// and math keep their source (math without its delimiters), so a line never shows "**" or
// "$$". Code blocks and images have no line of their own and are left out.

// Code, math and escaped marks are set aside first, so their "*" and "_" are not read
// as emphasis. A fence left open runs to the end, as it renders.
const codeBlocks = /```[\s\S]*?(?:```|$)/g;
const protectedSpans =
  /`([^`\n]+)`|\$\$([\s\S]+?)\$\$|\\\[([\s\S]+?)\\\]|\\\(([\s\S]+?)\\\)|\$(?!\s)([^$\n]*?[^\s$\\])\$(?!\d)|\$\$([\s\S]*)$|\\([!-/:-@[-`{-~])/g;

const hole = (index: number) => `\uE000${index}\uE001`;

export function plainExcerpt(markdown: string): string {
  if (markdown === '') return '';
  const kept: string[] = [];
  let text = markdown.replace(codeBlocks, ' ').replace(protectedSpans, (...groups: unknown[]) => {
    const source = groups.slice(1, 8).find((group) => typeof group === 'string') as string | undefined;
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
