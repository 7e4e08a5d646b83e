// The reading assistant: a chat pane beside the book. Each question goes to the AI gateway as one
// streamed request with the material the reader screen gives for it; the answer streams in as
// Markdown, and the conversation is kept per main book.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { AlignmentCancelled } from '../../align/queue';
import type { ChatMessage } from '../../library/records';
import { errorText } from '../../lib/errorText';
import { useMounted } from '../../lib/useMounted';
import { streamGateway } from '../gateway';
import {
  ANSWER_TOKENS,
  assistantSystemPrompt,
  cycleScope,
  endLines,
  loadScope,
  questionMessages,
  quoteOf,
  scopeLabels,
  scopeTips,
  UNANSWERED,
  withAnswer,
  type Scope,
} from './chat';
import { readChat, storeChat } from './chatStore';
import type { SuggestionChip } from './chips';
import type { GetContext } from './material';
import { MarkdownText } from './MarkdownText';
import './assistant.css';

export interface AssistantPaneProps {
  /** The main book; its chat history is kept under this id. */
  bookId: string;
  getContext: GetContext;
  suggestions: readonly SuggestionChip[];
  /** The text reader's scope button and placeholder. */
  scopes: boolean;
  intro: string;
  onClose: () => void;
}

/** The list follows the end of the conversation while it is scrolled this close to the bottom. */
const FOLLOW_SLACK = 40;

/** A stop by the user: never shown as an error. */
function isStop(err: unknown): boolean {
  return err instanceof AlignmentCancelled || (err instanceof Error && err.name === 'AbortError');
}

function bookTextSelection(): string | null {
  const selection = document.getSelection();
  if (!selection || selection.isCollapsed || !selection.anchorNode) return null;
  const node = selection.anchorNode;
  const element = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
  if (!element?.closest('.text-content')) return null;
  return selection.toString();
}

export function AssistantPane({ bookId, getContext, suggestions, scopes, intro, onClose }: AssistantPaneProps) {
  const mounted = useMounted();
  const [history, setHistoryState] = useState<ChatMessage[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [input, setInput] = useState('');
  const [quote, setQuote] = useState('');
  /** null while idle; the text so far while a question runs. */
  const [streamed, setStreamedState] = useState<string | null>(null);
  /** While the whole book is read for a question: how many of its paragraphs are through. */
  const [reading, setReading] = useState<{ done: number; total: number } | null>(null);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  /** Why the latest save of the history failed; cleared by one that succeeds. */
  const [saveFailure, setSaveFailure] = useState<string | null>(null);
  const keep = (bookId: string, messages: ChatMessage[]) =>
    void storeChat(bookId, messages).then((failure) => mounted.current && setSaveFailure(failure));
  const [scope, setScope] = useState<Scope>(loadScope);

  // What handlers read between renders.
  const historyRef = useRef(history);
  const busy = useRef(false);
  const loadedRef = useRef(false);
  const quoteRef = useRef(quote);
  quoteRef.current = quote;
  const scopeRef = useRef(scope);
  scopeRef.current = scope;
  const lastScope = useRef(scope);
  const running = useRef<AbortController | null>(null);
  const follow = useRef(true);
  const listRef = useRef<HTMLDivElement>(null);
  const getContextRef = useRef(getContext);
  getContextRef.current = getContext;

  const setHistory = (next: ChatMessage[]) => {
    historyRef.current = next;
    setHistoryState(next);
  };
  const setStreamed = (next: string | null) => {
    busy.current = next !== null;
    setStreamedState(next);
  };

  // The stored history; nothing can be sent before it is here.
  useEffect(() => {
    readChat(bookId).then(
      (messages) => {
        if (!mounted.current) return;
        loadedRef.current = true;
        setHistory(messages);
        setLoaded(true);
      },
      (err: unknown) => {
        // Nothing can be sent then: a save would replace the stored history.
        console.error('[chat] reading the conversation failed', err);
        if (mounted.current) setError(errorText(err));
      },
    );
  }, [bookId]); // eslint-disable-line react-hooks/exhaustive-deps

  // A selection in book text becomes the quote.
  useEffect(() => {
    const onSelection = () => {
      const selected = bookTextSelection();
      if (selected === null) return;
      const next = quoteOf(selected);
      if (next) setQuote(next);
    };
    document.addEventListener('selectionchange', onSelection);
    return () => document.removeEventListener('selectionchange', onSelection);
  }, []);

  // Closing the pane stops its question; what had arrived is still saved.
  useEffect(() => () => running.current?.abort(), []);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (list && follow.current) list.scrollTop = list.scrollHeight;
  }, [history, streamed, error, note]);

  async function runQuestion(asked: ChatMessage[], questionScope: Scope) {
    const controller = new AbortController();
    running.current = controller;
    lastScope.current = questionScope;
    follow.current = true;
    setHistory(asked);
    setError('');
    setNote('');
    setStreamed('');
    const question = asked[asked.length - 1];
    const aborted = () => controller.signal.aborted;
    let answer = '';
    try {
      const material = await getContextRef.current(questionScope, question.content, aborted, (done, total) => {
        if (mounted.current && !aborted()) setReading(done < total ? { done, total } : null);
      });
      if (mounted.current) setReading(null);
      if (!aborted()) {
        const done = await streamGateway(
          {
            system: assistantSystemPrompt,
            messages: questionMessages(asked, material),
            effort: 'low',
            max_tokens: ANSWER_TOKENS,
            signal: controller.signal,
          },
          (piece) => {
            answer += piece;
            if (mounted.current) setStreamedState(answer);
          },
        );
        const lines = endLines(answer, done?.stop);
        if (mounted.current) {
          setNote(lines.note);
          setError(lines.error);
        }
      }
    } catch (err) {
      if (!isStop(err) && !aborted() && mounted.current) setError(errorText(err));
    }
    if (mounted.current) setReading(null);
    const next = withAnswer(asked, answer);
    keep(bookId, next);
    if (running.current === controller) running.current = null;
    if (!mounted.current) return;
    setHistory(next);
    setStreamed(null);
  }

  function sendQuestion(text: string, questionScope: Scope = scopeRef.current) {
    const content = text.trim();
    if (!content || busy.current || !loadedRef.current) return;
    const message: ChatMessage = { role: 'user', content };
    if (quoteRef.current) message.quote = quoteRef.current;
    setInput('');
    setQuote('');
    document.getSelection()?.removeAllRanges();
    void runQuestion([...historyRef.current, message], questionScope);
  }

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    sendQuestion(input);
  };

  const clear = () => {
    setHistory([]);
    setError('');
    setNote('');
    keep(bookId, []);
  };

  const isBusy = streamed !== null;
  const lastIsQuestion = history.length > 0 && history[history.length - 1].role === 'user';
  const unanswered = !isBusy && lastIsQuestion;
  const placeholder = quote
    ? '就引用的这一句提问…'
    : scopes
      ? '问问 AI：这段讲了什么、这个词怎么用…（在书里选中文字可以引用）'
      : '问问 AI：这一页讲了什么、这句台词怎么理解…';

  return (
    <section className="pane assistant-pane">
      <header className="assistant-bar">
        <span className="assistant-name">AI 助手</span>
        <span className="spacer" />
        {scopes && (
          <button
            type="button"
            className="pane-button"
            title={scopeTips[scope]}
            onClick={() => setScope(cycleScope(scopeRef.current))}
          >
            {scopeLabels[scope]}
          </button>
        )}
        <button
          type="button"
          className="pane-button"
          title="清空这本书的对话，重新开始"
          disabled={isBusy || history.length === 0}
          onClick={clear}
        >
          清空
        </button>
        <button type="button" className="pane-button" title="关掉 AI 助手（对话会留着）" onClick={onClose}>
          ×
        </button>
      </header>
      <div
        ref={listRef}
        className="assistant-list"
        onScroll={(e) => {
          const list = e.currentTarget;
          follow.current = list.scrollHeight - list.scrollTop - list.clientHeight < FOLLOW_SLACK;
        }}
      >
        {loaded && history.length === 0 && !isBusy && <p className="assistant-intro dim">{intro}</p>}
        {history.map((message, i) =>
          message.role === 'user' ? (
            <div key={i} className="chat-turn chat-user">
              {message.quote && <blockquote>{message.quote}</blockquote>}
              <p>{message.content}</p>
            </div>
          ) : (
            <div key={i} className="chat-turn chat-ai">
              <MarkdownText text={message.content} />
            </div>
          ),
        )}
        {isBusy && (
          <div className="chat-turn chat-ai">
            {streamed ? (
              <MarkdownText text={streamed} />
            ) : reading ? (
              <p className="dim">
                正在读整本书：{reading.done} / {reading.total} 段
              </p>
            ) : (
              <p className="dim">正在看书里的内容…</p>
            )}
          </div>
        )}
        {note && <p className="chat-note dim">{note}</p>}
        {saveFailure && (
          <p className="chat-note error save-failure" role="alert">
            {saveFailure}
          </p>
        )}
        {(error || (loaded && unanswered)) && (
          <p className={`chat-note ${error ? 'error' : 'dim'}`}>
            {error || UNANSWERED}
            {unanswered && (
              <button type="button" className="pane-button" onClick={() => void runQuestion(historyRef.current, lastScope.current)}>
                重试
              </button>
            )}
          </p>
        )}
      </div>
      <footer className="assistant-input">
        {!isBusy && suggestions.length > 0 && (
          <div className="assistant-chips">
            {suggestions.map((chip) => (
              <button
                key={chip.label}
                type="button"
                className="pane-button"
                title={chip.prompt}
                disabled={!loaded}
                onClick={() => sendQuestion(chip.prompt, chip.scope)}
              >
                {chip.label}
              </button>
            ))}
          </div>
        )}
        {quote && (
          <p className="assistant-quote">
            <span title={quote}>引用：{quote}</span>
            <button type="button" className="pane-button" title="不引用这一句" onClick={() => setQuote('')}>
              ×
            </button>
          </p>
        )}
        <div className="assistant-row">
          <textarea
            rows={2}
            value={input}
            placeholder={placeholder}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={onKeyDown}
          />
          {isBusy ? (
            <button type="button" onClick={() => running.current?.abort()}>
              停止
            </button>
          ) : (
            <button type="button" className="primary" disabled={!loaded || !input.trim()} onClick={() => sendQuestion(input)}>
              发送
            </button>
          )}
        </div>
      </footer>
    </section>
  );
}
