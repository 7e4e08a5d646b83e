// An answer drawn from its Markdown: React elements and text nodes only, so HTML in an answer
// shows as its characters and a link as its label.
import { memo, type ReactNode } from 'react';
import { parseInline, parseMarkdown, type MdBlock } from './markdown';
import './markdown.css';

/** The inline content of one block. */
export function inlineMarkdown(text: string): ReactNode[] {
  return parseInline(text).map((piece, i) => {
    if (typeof piece === 'string') return piece;
    const Tag = piece.tag;
    return <Tag key={i}>{piece.text}</Tag>;
  });
}

function renderBlock(block: MdBlock, key: number): ReactNode {
  switch (block.kind) {
    case 'pre':
      return <pre key={key}>{block.text}</pre>;
    case 'h4':
      return <h4 key={key}>{inlineMarkdown(block.text)}</h4>;
    case 'hr':
      return <hr key={key} />;
    case 'table':
      return (
        <div key={key} className="md-table">
          <table>
            <thead>
              <tr>
                {block.head.map((cell, i) => (
                  <th key={i}>{inlineMarkdown(cell)}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {block.rows.map((row, r) => (
                <tr key={r}>
                  {row.map((cell, i) => (
                    <td key={i}>{inlineMarkdown(cell)}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case 'list': {
      const items = block.items.map((item, i) => (
        <li key={i} value={item.value}>
          {inlineMarkdown(item.text)}
        </li>
      ));
      return block.ordered ? <ol key={key}>{items}</ol> : <ul key={key}>{items}</ul>;
    }
    case 'quote':
      return <blockquote key={key}>{inlineMarkdown(block.text)}</blockquote>;
    case 'p':
      return <p key={key}>{inlineMarkdown(block.text)}</p>;
  }
}

function MarkdownTextView({ text }: { text: string }) {
  return <div className="md">{parseMarkdown(text).map(renderBlock)}</div>;
}

/** A stored answer draws once; a streamed one again for every new text. */
export const MarkdownText = memo(MarkdownTextView);
