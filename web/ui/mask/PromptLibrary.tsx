// The prompt library dialog (opened from the settings screen) and the prompt editor.
import { memo, useMemo, useState } from "react";
import { strings } from "../../foundation/i18n";
import { copyText } from "../../foundation/utils";
import { useBuiltinPrompts, usePromptLibrary, type Prompt } from "../../store/prompt";
import { Icons, ModalDialog, ModalOverlay, MultiLineInput, ToolButton } from "../kit";
import { EditIcon } from "./icons";
import styles from "./Mask.module.css";

/** Title and content of one prompt; every keystroke is stored. Built-in prompts are read-only. */
export function PromptEditor(props: { id: string; onClose: () => void }) {
  const library = usePromptLibrary();
  const prompt = library.get(props.id);
  if (!prompt) return null;
  const readonly = !prompt.isUser;
  return (
    <ModalOverlay onClose={props.onClose}>
      <ModalDialog
        title={strings.Settings.Prompt.EditModal.Title}
        onClose={props.onClose}
        actions={[
          <ToolButton key="ok" type="primary" bordered text={strings.UI.Confirm} onClick={props.onClose} />,
        ]}
      >
        <div className={styles.promptEditor}>
          <input
            type="text"
            aria-label="标题"
            value={prompt.title}
            readOnly={readonly}
            onChange={(e) => {
              const title = e.currentTarget.value;
              library.updatePrompt(props.id, (p) => void (p.title = title));
            }}
          />
          <MultiLineInput
            aria-label="内容"
            rows={10}
            value={prompt.content}
            readOnly={readonly}
            onChange={(e) => {
              const content = e.currentTarget.value;
              library.updatePrompt(props.id, (p) => void (p.content = content));
            }}
          />
        </div>
      </ModalDialog>
    </ModalOverlay>
  );
}

/** Rows rendered at first and added by each "显示更多". */
const PAGE = 50;

/** One prompt: title and content on one line each, with delete, edit or view, and copy. */
const PromptRow = memo(function PromptRow(props: {
  prompt: Prompt;
  onEdit: (id: string) => void;
  onRemove: (id: string) => void;
}) {
  const p = props.prompt;
  return (
    <li className={styles.promptItem}>
      <div className={styles.promptTexts}>
        <div className={styles.promptTitle}>{p.title}</div>
        <div className={styles.promptContent}>{p.content}</div>
      </div>
      <div className={styles.promptActions}>
        {p.isUser && (
          <ToolButton
            icon={<Icons.DeleteIcon />}
            ariaLabel={`${strings.Chat.Actions.Delete} ${p.title}`}
            title={strings.Chat.Actions.Delete}
            onClick={() => props.onRemove(p.id)}
          />
        )}
        {p.isUser ? (
          <ToolButton
            icon={<EditIcon />}
            ariaLabel={`${strings.Chat.Actions.Edit} ${p.title}`}
            title={strings.Chat.Actions.Edit}
            onClick={() => props.onEdit(p.id)}
          />
        ) : (
          <ToolButton
            icon={<Icons.EyeIcon />}
            ariaLabel={`${strings.Mask.Item.View} ${p.title}`}
            title={strings.Mask.Item.View}
            onClick={() => props.onEdit(p.id)}
          />
        )}
        <ToolButton
          icon={<Icons.CopyIcon />}
          ariaLabel={`${strings.Chat.Actions.Copy} ${p.title}`}
          title={strings.Chat.Actions.Copy}
          onClick={() => void copyText(p.content)}
        />
      </div>
    </li>
  );
});

export default function PromptLibrary(props: { onClose: () => void }) {
  const library = usePromptLibrary();
  const builtin = useBuiltinPrompts((s) => s.prompts);
  const [search, setSearch] = useState("");
  const [editingId, setEditingId] = useState<string | undefined>();
  const [shown, setShown] = useState(PAGE);
  const t = strings.Settings.Prompt.Modal;

  const prompts: Prompt[] = useMemo(
    () => (search ? library.search(search) : library.getUserPrompts().concat(builtin)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [search, library.prompts, builtin],
  );

  return (
    <ModalOverlay onClose={props.onClose}>
      <ModalDialog
        title={t.Title}
        onClose={props.onClose}
        actions={[
          <ToolButton
            key="add"
            type="primary"
            bordered
            icon={<Icons.AddIcon />}
            text={t.Add}
            onClick={() => {
              const id = library.add({ title: "Empty Prompt", content: "Empty Prompt Content" });
              setEditingId(id);
            }}
          />,
        ]}
      >
        <input
          type="search"
          className={styles.promptSearch}
          placeholder={t.Search}
          aria-label={t.Search}
          value={search}
          autoFocus
          onChange={(e) => {
            setSearch(e.currentTarget.value);
            setShown(PAGE);
          }}
        />
        {prompts.length === 0 ? (
          <div className={styles.more} role="status">
            没有找到提示词
          </div>
        ) : (
          <ul className={styles.promptList} aria-label={t.Title}>
            {prompts.slice(0, shown).map((p) => (
              <PromptRow key={p.id} prompt={p} onEdit={setEditingId} onRemove={library.remove} />
            ))}
          </ul>
        )}
        {prompts.length > shown && (
          <div className={styles.more}>
            <ToolButton bordered text={`显示更多（还有 ${prompts.length - shown} 条）`} onClick={() => setShown(shown + PAGE)} />
          </div>
        )}
      </ModalDialog>
      {editingId && <PromptEditor id={editingId} onClose={() => setEditingId(undefined)} />}
    </ModalOverlay>
  );
}
