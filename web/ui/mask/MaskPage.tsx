// "/masks": the persona library — search, language filter, create, edit,
// clone, import, export, delete and "chat with this mask".
import { useMemo, useState } from "react";
import { useNavigate } from "react-router-dom";
import { useAppConfig } from "../../foundation/config";
import { AppRoute, FileName } from "../../foundation/constants";
import { isLangCode, languageCodes, languageNames, strings, type LangCode } from "../../foundation/i18n";
import { downloadTextFile, readJsonFile } from "../../foundation/utils";
import { useChatStore } from "../../store/chat";
import { builtinMaskRegistry, useMaskLibrary } from "../../store/mask";
import type { Mask } from "../../store/records";
import { askConfirm, DropDown, Icons, ModalDialog, ModalOverlay, ToolButton } from "../kit";
import { MaskAvatar } from "./AvatarIcon";
import { MaskConfig } from "./MaskConfig";
import { ChatIcon, EditIcon, UploadIcon } from "./icons";
import styles from "./Mask.module.css";

/** Creates an own mask for every named element of an imported file; anything else is ignored. */
export function importMasks(text: string, create: (m: Partial<Mask>) => unknown): number {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return 0;
  }
  const named = (x: unknown): x is Partial<Mask> => !!x && typeof x === "object" && !!(x as Mask).name;
  const list = Array.isArray(data) ? data.filter(named) : named(data) ? [data] : [];
  list.forEach((m) => create(m));
  return list.length;
}

/** The line under a mask's name: preset count, language and model. */
function maskInfo(m: Mask): string {
  const t = strings.Mask;
  return `${t.Item.Info(m.context.length)} / ${languageNames[m.lang as LangCode] ?? m.lang} / ${m.modelConfig?.model ?? ""}`;
}

function MaskEditor(props: { mask: Mask; onClose: () => void }) {
  const navigate = useNavigate();
  const library = useMaskLibrary();
  const readonly = !!props.mask.builtin;
  const t = strings.Mask.EditModal;
  return (
    <ModalOverlay onClose={props.onClose}>
      <ModalDialog
        title={t.Title(readonly)}
        onClose={props.onClose}
        actions={[
          <ToolButton
            key="download"
            icon={<Icons.DownloadIcon />}
            text={t.Download}
            bordered
            onClick={() => void downloadTextFile(JSON.stringify(props.mask, null, 2), `${props.mask.name}.json`)}
          />,
          <ToolButton
            key="clone"
            icon={<Icons.CopyIcon />}
            text={t.Clone}
            bordered
            onClick={() => {
              navigate(AppRoute.Masks);
              const { id: _id, ...rest } = JSON.parse(JSON.stringify(props.mask)) as Mask;
              library.create(rest);
              props.onClose();
            }}
          />,
        ]}
      >
        <MaskConfig
          mask={props.mask}
          readonly={readonly}
          onChange={(next) => {
            if (readonly) return;
            library.updateMask(props.mask.id, (m) => Object.assign(m, next, { id: m.id }));
          }}
        />
      </ModalDialog>
    </ModalOverlay>
  );
}

export default function MaskPage() {
  const navigate = useNavigate();
  const library = useMaskLibrary();
  const builtins = builtinMaskRegistry.use();
  const hideBuiltin = useAppConfig((s) => s.hideBuiltinMasks);
  const globalModelConfig = useAppConfig((s) => s.modelConfig);
  const newSession = useChatStore((s) => s.newSession);
  const [search, setSearch] = useState("");
  const [editingId, setEditingId] = useState<string | number | undefined>();
  const t = strings.Mask;

  const all = useMemo(
    () => library.getAll(),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [library.masks, builtins, hideBuiltin, globalModelConfig],
  );
  const byLanguage = library.language ? all.filter((m) => m.lang === library.language) : all;
  const listed = search ? byLanguage.filter((m) => m.name.toLowerCase().includes(search.toLowerCase())) : byLanguage;
  const editingMask = editingId === undefined ? undefined : all.find((m) => String(m.id) === String(editingId));

  const chatWith = (mask: Mask) => {
    newSession(mask);
    navigate(AppRoute.Chat);
  };

  return (
    <div className={styles.page}>
      <header className={styles.header}>
        <div className={styles.titles}>
          <h1 className={styles.title}>{t.Page.Title}</h1>
          <div className={styles.subTitle}>{t.Page.SubTitle(byLanguage.length)}</div>
        </div>
        <div className={styles.headerActions}>
          <ToolButton
            icon={<Icons.DownloadIcon />}
            text={strings.UI.Export}
            bordered
            onClick={() =>
              void downloadTextFile(JSON.stringify(listed.filter((m) => !m.builtin), null, 2), FileName.Masks)
            }
          />
          <ToolButton
            icon={<UploadIcon />}
            text={strings.UI.Import}
            bordered
            onClick={() =>
              void readJsonFile()
                .then((text) => importMasks(text, (m) => library.create(m)))
                .catch(() => {})
            }
          />
          <ToolButton icon={<Icons.CloseIcon />} ariaLabel={strings.UI.Close} title={strings.UI.Close} bordered onClick={() => navigate(-1)} />
        </div>
      </header>

      <div className={styles.body}>
        <div className={styles.filter}>
          <input
            type="search"
            className={styles.search}
            placeholder={t.Page.Search}
            aria-label={t.Page.Search}
            value={search}
            autoFocus
            onChange={(e) => setSearch(e.currentTarget.value)}
          />
          <DropDown
            className={styles.langSelect}
            aria-label={strings.Settings.Lang.Name}
            value={library.language ?? ""}
            onChange={(e) => {
              const v = e.currentTarget.value;
              library.setLanguage(isLangCode(v) ? (v as LangCode) : undefined);
            }}
          >
            <option value="">{strings.Settings.Lang.All}</option>
            {languageCodes.map((code) => (
              <option value={code} key={code}>
                {languageNames[code]}
              </option>
            ))}
          </DropDown>
          <ToolButton
            className={styles.createButton}
            icon={<Icons.AddIcon />}
            text={t.Page.Create}
            type="primary"
            bordered
            onClick={() => setEditingId(library.create().id)}
          />
        </div>

        {listed.length === 0 ? (
          <div className={styles.empty} role="status">
            {search ? `没有名称包含“${search}”的伙伴` : "还没有角色伙伴，点击“新建”创建一个"}
          </div>
        ) : (
          <ul className={styles.list} aria-label={t.Page.Title}>
            {listed.map((m) => (
              <li className={styles.item} key={m.id}>
                <div className={styles.itemHeader}>
                  <div className={styles.itemIcon}>
                    <MaskAvatar avatar={m.avatar} model={m.modelConfig?.model} size={24} />
                  </div>
                  <div className={styles.itemTexts}>
                    <div className={styles.itemName} title={m.name}>
                      {m.name}
                    </div>
                    <div className={styles.itemInfo} title={maskInfo(m)}>
                      {maskInfo(m)}
                    </div>
                  </div>
                </div>
                <div className={styles.itemActions}>
                  <ToolButton icon={<ChatIcon />} text={t.Item.Chat} onClick={() => chatWith(m)} />
                  {m.builtin ? (
                    <ToolButton icon={<Icons.EyeIcon />} text={t.Item.View} onClick={() => setEditingId(m.id)} />
                  ) : (
                    <ToolButton icon={<EditIcon />} text={t.Item.Edit} onClick={() => setEditingId(m.id)} />
                  )}
                  {!m.builtin && (
                    <ToolButton
                      icon={<Icons.DeleteIcon />}
                      text={t.Item.Delete}
                      onClick={async () => {
                        if (await askConfirm(t.Item.DeleteConfirm)) library.delete(m.id);
                      }}
                    />
                  )}
                </div>
              </li>
            ))}
          </ul>
        )}
      </div>

      {editingMask && <MaskEditor mask={editingMask} onClose={() => setEditingId(undefined)} />}
    </div>
  );
}
