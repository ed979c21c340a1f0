import 'katex/dist/katex.min.css';
import { Component, memo, type ReactNode } from 'react';
import Markdown, { type Components, type Options } from 'react-markdown';
import rehypeKatex from 'rehype-katex';
import remarkMath from 'remark-math';
import '../../styles/markdown.css';

// Formulas may not reach outside themselves (trust off), expand at most 500 macros and
// grow at most 20 em. A formula that fails is typeset again with strict checks off and
// its errors shown inline; failing that, its source is shown in red with the error.
export const katexOptions = { trust: false, maxExpand: 500, maxSize: 20 } as const;

const remarkPlugins: Options['remarkPlugins'] = [remarkMath];
const rehypePlugins: Options['rehypePlugins'] = [[rehypeKatex, katexOptions]];

// Nothing in a message can navigate or load anything: links show their text, images
// their alternative text, and every URL is dropped.
const components: Components = {
  a: ({ children }) => <>{children}</>,
  img: ({ alt }) => <>{alt ?? ''}</>,
};

const dropUrl = () => '';

class PlainOnFailure extends Component<{ text: string; children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidUpdate(previous: { text: string }) {
    if (previous.text !== this.props.text && this.state.failed) this.setState({ failed: false });
  }

  override render() {
    return this.state.failed ? <p className="markdown-plain">{this.props.text}</p> : this.props.children;
  }
}

export interface MarkdownTextProps {
  readonly text: string;
}

function MarkdownBody({ text }: MarkdownTextProps) {
  return (
    <section className="markdown">
      <PlainOnFailure text={text}>
        <Markdown
          remarkPlugins={remarkPlugins}
          rehypePlugins={rehypePlugins}
          components={components}
          skipHtml
          urlTransform={dropUrl}
        >
          {text}
        </Markdown>
      </PlainOnFailure>
    </section>
  );
}

// CommonMark with math, and nothing else; renders again only when the text changes.
export const MarkdownText = memo(MarkdownBody, (before, after) => before.text === after.text);
