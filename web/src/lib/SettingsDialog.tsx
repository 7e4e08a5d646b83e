// The settings dialog: the skin, the service that translates pages with its connection settings,
// and the translation choices. Edits stay in a working copy until 保存.
import {
  useEffect,
  useRef,
  useState,
  type FormEvent,
  type MouseEvent,
  type PointerEvent,
} from 'react';
import { SkinPicker } from './skin';
import { gatewayAccess, gatewayHost } from './secrets';
import {
  claudeModels,
  endpointPresets,
  keysLoaded,
  settingsKeys,
  targetLanguages,
  withKeys,
  type AiSettings,
} from './settings';
import { errorText } from './errorText';

export interface SettingsDialogProps {
  settings: AiSettings;
  onSave: (settings: AiSettings) => void;
  onClose: () => void;
}

function useGatewayHost(): string | null {
  const [host, setHost] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    gatewayHost().then(
      (value) => live && setHost(value),
      (error: unknown) => live && setHost(errorText(error)),
    );
    return () => {
      live = false;
    };
  }, []);
  return host;
}

/** What the gateway still needs (a text), nothing (null), or unknown (undefined: not asked or no answer). */
function useGatewayAccess(): string | null | undefined {
  const [problem, setProblem] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    gatewayAccess().then(
      (value) => live && setProblem(value),
      (error: unknown) => {
        console.warn(`[settings] 无法得知 AI 网关是否已设置：${errorText(error)}`);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return problem;
}

export function SettingsDialog({ settings, onSave, onClose }: SettingsDialogProps) {
  // The working copy is taken once; later changes of `settings` are ignored while the dialog is open.
  const [draft, setDraft] = useState<AiSettings>(settings);
  // Opened before the saved keys arrived: the key fields stay locked until the draft holds them
  // (not merely until they are known), so an empty field is never shown or saved in their place.
  const [keysReady, setKeysReady] = useState(keysLoaded);
  const host = useGatewayHost();
  const access = useGatewayAccess();
  const pressOnBackdrop = useRef(false);

  useEffect(() => {
    if (keysReady) return;
    let live = true;
    void settingsKeys().then((keys) => {
      if (!live) return;
      setDraft((d) => withKeys(d, keys));
      setKeysReady(true);
    });
    return () => {
      live = false;
    };
  }, []);

  const set = (fields: Partial<AiSettings>) => setDraft((d) => ({ ...d, ...fields }));
  const setAnthropic = (fields: Partial<AiSettings['anthropic']>) =>
    setDraft((d) => ({ ...d, anthropic: { ...d.anthropic, ...fields } }));
  const setOpenai = (fields: Partial<AiSettings['openai']>) =>
    setDraft((d) => ({ ...d, openai: { ...d.openai, ...fields } }));

  const ownKey = draft.provider !== 'gateway';
  const knownLanguage = targetLanguages.includes(draft.targetLang);
  const canSave = keysReady && draft.targetLang.trim() !== '';

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (canSave) onSave(draft);
  };
  // Only a press that also began on the backdrop closes: dragging out of a field keeps the edits.
  const backdropDown = (event: PointerEvent) => {
    pressOnBackdrop.current = event.target === event.currentTarget;
  };
  const backdropClick = (event: MouseEvent) => {
    const fromBackdrop = pressOnBackdrop.current;
    pressOnBackdrop.current = false;
    if (fromBackdrop && event.target === event.currentTarget) onClose();
  };

  return (
    <div className="backdrop" onPointerDown={backdropDown} onClick={backdropClick}>
      <form className="dialog" onSubmit={submit} noValidate>
        <h2>设置</h2>

        <fieldset>
          <legend>外观</legend>
          <SkinPicker />
        </fieldset>

        <fieldset>
          <legend>AI 后端</legend>
          <div className="segmented">
            <button
              type="button"
              className={draft.provider === 'gateway' ? 'active' : undefined}
              onClick={() => set({ provider: 'gateway' })}
            >
              内置 AI（推荐）
            </button>
            <button
              type="button"
              className={ownKey ? 'active' : undefined}
              onClick={() => {
                if (!ownKey) set({ provider: 'anthropic' });
              }}
            >
              自带 API Key（高级）
            </button>
          </div>

          {!ownKey && typeof access === 'string' && <p className="banner error small gateway-access">{access}</p>}
          {!ownKey && (
            <p className="dim small">
              {access === null && 'AI 网关已就绪。'}页面图像会发送到 AI 网关（{host ?? '…'}），按你所在的地区交给 Claude 或 DeepSeek 翻译。
            </p>
          )}

          {ownKey && (
            <div className="chips">
              <button
                type="button"
                className={draft.provider === 'anthropic' ? 'active' : undefined}
                onClick={() => set({ provider: 'anthropic' })}
              >
                Claude
              </button>
              <button
                type="button"
                className={draft.provider === 'openai' ? 'active' : undefined}
                onClick={() => set({ provider: 'openai' })}
              >
                OpenAI 兼容 / 本地模型
              </button>
            </div>
          )}

          {draft.provider === 'anthropic' && (
            <>
              <label>
                API Key
                <input
                  type="password"
                  autoComplete="off"
                  spellCheck={false}
                  placeholder="sk-ant-…"
                  disabled={!keysReady}
                  value={draft.anthropic.apiKey}
                  onChange={(e) => setAnthropic({ apiKey: e.target.value.trim() })}
                />
              </label>
              <label>
                模型
                <select value={draft.anthropic.model} onChange={(e) => setAnthropic({ model: e.target.value })}>
                  {claudeModels.map((m) => (
                    <option key={m.id} value={m.id}>
                      {m.label}
                    </option>
                  ))}
                </select>
              </label>
            </>
          )}

          {draft.provider === 'openai' && (
            <>
              <label>
                接口地址
                <input
                  type="url"
                  spellCheck={false}
                  placeholder="https://…/v1"
                  value={draft.openai.baseUrl}
                  onChange={(e) => setOpenai({ baseUrl: e.target.value.trim() })}
                />
              </label>
              <div className="chips">
                {endpointPresets.map((preset) => (
                  <button
                    key={preset.label}
                    type="button"
                    className={draft.openai.baseUrl === preset.baseUrl ? 'active' : undefined}
                    onClick={() => setOpenai({ baseUrl: preset.baseUrl })}
                  >
                    {preset.label}
                  </button>
                ))}
              </div>
              <label>
                API Key（本地模型可留空）
                <input
                  type="password"
                  autoComplete="off"
                  spellCheck={false}
                  disabled={!keysReady}
                  value={draft.openai.apiKey}
                  onChange={(e) => setOpenai({ apiKey: e.target.value.trim() })}
                />
              </label>
              <label>
                模型名称（需要支持图像输入）
                <input
                  type="text"
                  spellCheck={false}
                  value={draft.openai.model}
                  onChange={(e) => setOpenai({ model: e.target.value.trim() })}
                />
              </label>
            </>
          )}

          {ownKey && <p className="dim small">密钥只保存在这台设备上，页面图像会直接发送给你选择的服务。</p>}
        </fieldset>

        <fieldset>
          <legend>翻译</legend>
          <label>
            目标语言
            <select value={knownLanguage ? draft.targetLang : ''} onChange={(e) => set({ targetLang: e.target.value })}>
              {targetLanguages.map((lang) => (
                <option key={lang} value={lang}>
                  {lang}
                </option>
              ))}
              <option value="">其他…</option>
            </select>
          </label>
          {!knownLanguage && (
            <label>
              自定义语言
              <input
                type="text"
                placeholder="例如 Français"
                value={draft.targetLang}
                onChange={(e) => set({ targetLang: e.target.value })}
              />
            </label>
          )}
          <label className="check">
            <input
              type="checkbox"
              checked={draft.autoTranslate}
              onChange={(e) => set({ autoTranslate: e.target.checked })}
            />
            翻到新页面时自动翻译
          </label>
          <label className="check">
            <input
              type="checkbox"
              checked={draft.translateSfx}
              onChange={(e) => set({ translateSfx: e.target.checked })}
            />
            翻译拟声词和拟态词
          </label>
          <label className="check">
            <input
              type="checkbox"
              checked={draft.verticalCjk}
              onChange={(e) => set({ verticalCjk: e.target.checked })}
            />
            中文、韩文等译文在气泡上竖排显示
          </label>
        </fieldset>

        <footer>
          <button type="button" onClick={onClose}>
            取消
          </button>
          <button type="submit" className="primary" disabled={!canSave}>
            保存
          </button>
        </footer>
      </form>
    </div>
  );
}

export default SettingsDialog;
