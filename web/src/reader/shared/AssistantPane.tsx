// The assistant's place among either reader's panes (the chat itself is not part of this build).
export interface AssistantPaneProps {
  intro: string;
  onClose: () => void;
}

export function AssistantPane({ intro, onClose }: AssistantPaneProps) {
  return (
    <section className="pane assistant">
      <header className="assistant-head">
        <span>AI 助手</span>
        <span className="spacer" />
        <button type="button" className="pane-button" title="关掉 AI 助手" onClick={onClose}>
          ×
        </button>
      </header>
      <p className="dim small assistant-intro">{intro}</p>
    </section>
  );
}
