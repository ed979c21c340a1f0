import { cleanup, render } from '@testing-library/react';
import { createRequire } from 'node:module';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MarkdownText } from './MarkdownText';

interface SpecExample {
  readonly markdown: string;
  readonly number: number;
  readonly section: string;
}

const { tests: examples } = createRequire(import.meta.url)('commonmark-spec') as { tests: SpecExample[] };

afterEach(cleanup);

function renderText(text: string): HTMLElement {
  const { container } = render(<MarkdownText text={text} />);
  return container;
}

function assertInert(container: HTMLElement, label: string) {
  const section = container.querySelector('section.markdown');
  expect(section, label).not.toBeNull();
  expect(container.querySelectorAll('[href], [src], [srcset], [action], [formaction], [xlink\\:href]'), label).toHaveLength(0);
  expect(container.querySelectorAll('a, img, script, iframe, object, embed, form, input, style, link'), label).toHaveLength(0);
}

// One case a section keeps each case short, also on a loaded machine.
const sections = [...new Set(examples.map((example) => example.section))];

describe('MarkdownText over the CommonMark examples', () => {
  it('covers the whole example set', () => {
    expect(examples.length).toBeGreaterThan(600);
  });

  it.each(sections)('renders %s without a link, an image, a URL or an exception', (section) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    for (const example of examples.filter((e) => e.section === section)) {
      const label = `example ${example.number} (${example.section})`;
      const container = renderText(example.markdown);
      assertInert(container, label);
      expect(container.querySelector('.markdown-plain'), label).toBeNull();
      cleanup();
    }
    expect(errors).not.toHaveBeenCalled();
  });
});

describe('MarkdownText', () => {
  it('shows a link as its text and an image as its alternative text', () => {
    const container = renderText('[click](javascript:alert(1)) and ![a cat](https://example.com/cat.png) <https://x.test>');
    assertInert(container, 'links');
    expect(container.textContent).toBe('click and a cat https://x.test');
  });

  it('drops inline tags keeping their text, and HTML blocks whole', () => {
    const container = renderText('a <b onclick="x">bold</b> word\n\n<div>\nhidden block\n</div>\n\nafter');
    assertInert(container, 'html');
    expect(container.textContent).toContain('a bold word');
    expect(container.textContent).not.toContain('hidden block');
    expect(container.querySelector('b, div[onclick]')).toBeNull();
  });

  it('renders document elements and leaves other syntaxes literal', () => {
    const container = renderText('# Title\n\n*em* **strong** `code`\n\n> quote\n\n- one\n- two\n\n1. first\n\n---\n\nline  \nbreak\n\n| a | b |\n|---|---|\n\n~~strike~~ www.example.com');
    for (const tag of ['h1', 'em', 'strong', 'code', 'blockquote', 'ul', 'ol', 'hr', 'br']) {
      expect(container.querySelector(tag), tag).not.toBeNull();
    }
    expect(container.querySelector('table, del')).toBeNull();
    expect(container.textContent).toContain('~~strike~~ www.example.com');
  });

  it('typesets inline math in text style and display math in display style', () => {
    const container = renderText('Euler: $e^{i\\pi}+1=0$ and $$x^2$$\n\n$$\n\\int_0^1 x\\,dx\n$$');
    const inline = container.querySelectorAll('p .katex:not(.katex-display .katex)');
    expect(inline.length).toBe(2);
    expect(container.querySelectorAll('.katex-display')).toHaveLength(1);
    expect(container.querySelector('.katex-error')).toBeNull();
  });

  it('shows a formula that cannot be typeset in red with the error', () => {
    const container = renderText('$\\frac{1}$');
    const error = container.querySelector('.katex-error');
    expect(error).not.toBeNull();
    expect(error?.getAttribute('title') ?? '').toMatch(/ParseError|Expected/);
  });

  it('refuses commands that reach outside the formula', () => {
    const container = renderText('$\\href{https://example.com}{x}$ $\\url{https://example.com}$ $\\includegraphics{https://example.com/a.png}$');
    assertInert(container, 'trust');
    // Untrusted commands are shown as their names in KaTeX's error colour.
    const red = [...container.querySelectorAll('.katex-html [style]')].filter((node) =>
      /color:\s*(#cc0000|rgb\(204, 0, 0\))/i.test(node.getAttribute('style') ?? ''),
    );
    expect([...new Set(red.map((node) => node.textContent))]).toEqual(['\\href', '\\url', '\\includegraphics']);
  });

  it('renders a macro expansion bomb as an error', () => {
    const container = renderText('$\\def\\a{\\a\\a}\\a$\n\n$\\def\\b#1{#1#1}\\b{\\b{\\b{\\b{\\b{\\b{\\b{\\b{\\b{\\b{x}}}}}}}}}}$');
    const errors = container.querySelectorAll('.katex-error');
    expect(errors).toHaveLength(2);
    expect(errors[0]?.getAttribute('title') ?? errors[0]?.textContent).toMatch(/Too many expansions/);
  });

  it('allows 500 macro expansions and no more', () => {
    const within = renderText(`$\\def\\x{a}${'\\x'.repeat(490)}$`);
    expect(within.querySelector('.katex-error')).toBeNull();
    cleanup();
    const beyond = renderText(`$\\def\\x{a}${'\\x'.repeat(510)}$`);
    expect(beyond.querySelector('.katex-error')?.getAttribute('title')).toMatch(/Too many expansions/);
  });

  it('caps sizes at 20 em', () => {
    const container = renderText('$\\rule{1000em}{1000em}$');
    const rule = container.querySelector('.katex .rule') as HTMLElement | null;
    expect(rule).not.toBeNull();
    expect(rule?.getAttribute('style') ?? '').not.toMatch(/1000em/);
  });
});
