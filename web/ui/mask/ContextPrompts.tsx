// Editor of a mask's preset messages: role, text, reorder by dragging, insert and delete.
import { useState } from "react";
import { DragDropContext, Draggable, Droppable, type DropResult } from "@hello-pangea/dnd";
import { strings } from "../../foundation/i18n";
import { listMessageImages } from "../../foundation/utils";
import { makeMessage, type ConversationMessage, type MessageRole } from "../../store/records";
import { DropDown, Icons, ToolButton } from "../kit";
import styles from "./Mask.module.css";

const ROLES: MessageRole[] = ["system", "user", "assistant"];

function messageText(m: ConversationMessage): string {
  if (typeof m.content === "string") return m.content;
  return m.content.find((p) => p.type === "text")?.text ?? "";
}

/** The message with a new text; its images stay as image parts after one text part. */
export function withText(m: ConversationMessage, text: string): ConversationMessage {
  const images = listMessageImages(m);
  if (images.length === 0) return { ...m, content: text };
  return {
    ...m,
    content: [{ type: "text", text }, ...images.map((url) => ({ type: "image_url", image_url: { url } }))],
  } as ConversationMessage;
}

function ContextPromptRow(props: {
  index: number;
  prompt: ConversationMessage;
  readonly?: boolean;
  update: (m: ConversationMessage) => void;
  remove: () => void;
  dragHandle: Record<string, unknown>;
}) {
  const [focused, setFocused] = useState(false);
  const label = `${props.index + 1}`;
  return (
    <div className={styles.contextRow} data-focused={focused || undefined}>
      {!focused && (
        <span className={styles.dragHandle} {...props.dragHandle} aria-label={`拖动第 ${label} 条`} title="拖动排序">
          <svg width="12" height="16" viewBox="0 0 12 16" aria-hidden="true">
            {[3, 8, 13].map((y) => (
              <g key={y}>
                <circle cx="3.5" cy={y} r="1.4" fill="currentColor" />
                <circle cx="8.5" cy={y} r="1.4" fill="currentColor" />
              </g>
            ))}
          </svg>
        </span>
      )}
      {!focused && (
        <DropDown
          className={styles.roleSelect}
          aria-label={`第 ${label} 条的角色`}
          value={props.prompt.role}
          disabled={props.readonly}
          onChange={(e) => props.update({ ...props.prompt, role: e.currentTarget.value as MessageRole })}
        >
          {ROLES.map((r) => (
            <option key={r} value={r}>
              {r}
            </option>
          ))}
        </DropDown>
      )}
      <textarea
        className={styles.contextText}
        aria-label={`第 ${label} 条的内容`}
        value={messageText(props.prompt)}
        rows={focused ? 5 : 1}
        readOnly={props.readonly}
        onFocus={() => setFocused(true)}
        onBlur={() => {
          setFocused(false);
          window.getSelection()?.removeAllRanges();
        }}
        onChange={(e) => props.update(withText(props.prompt, e.currentTarget.value))}
      />
      {!focused && !props.readonly && (
        <ToolButton icon={<Icons.DeleteIcon />} className={styles.rowDelete} ariaLabel={`删除第 ${label} 条`} title="删除" onClick={props.remove} />
      )}
    </div>
  );
}

export function ContextPrompts(props: {
  context: ConversationMessage[];
  updateContext: (updater: (context: ConversationMessage[]) => void) => void;
  readonly?: boolean;
}) {
  const context = props.context;
  const change = (fn: (ctx: ConversationMessage[]) => void) => {
    if (!props.readonly) props.updateContext(fn);
  };
  const insertAfter = (i: number) =>
    change((ctx) => void ctx.splice(i + 1, 0, makeMessage({ role: "user", content: "" })));
  const onDragEnd = (result: DropResult) => {
    if (!result.destination || result.destination.index === result.source.index) return;
    const from = result.source.index;
    const to = result.destination.index;
    change((ctx) => {
      const [moved] = ctx.splice(from, 1);
      ctx.splice(to, 0, moved);
    });
  };

  return (
    <div className={styles.contextPrompts}>
      <DragDropContext onDragEnd={onDragEnd}>
        <Droppable droppableId="context-prompts">
          {(drop) => (
            <div ref={drop.innerRef} {...drop.droppableProps}>
              {context.map((m, i) => (
                <Draggable draggableId={String(m.id || i)} index={i} key={m.id || i} isDragDisabled={props.readonly}>
                  {(drag) => (
                    <div ref={drag.innerRef} {...drag.draggableProps} className={styles.contextItem}>
                      <ContextPromptRow
                        index={i}
                        prompt={m}
                        readonly={props.readonly}
                        dragHandle={(drag.dragHandleProps ?? {}) as Record<string, unknown>}
                        update={(next) => change((ctx) => void (ctx[i] = next))}
                        remove={() => change((ctx) => void ctx.splice(i, 1))}
                      />
                      {!props.readonly && (
                        <button type="button" className={styles.insertLine} aria-label={`在第 ${i + 1} 条后插入`} title={strings.Context.Add} onClick={() => insertAfter(i)}>
                          <Icons.AddIcon />
                        </button>
                      )}
                    </div>
                  )}
                </Draggable>
              ))}
              {drop.placeholder}
            </div>
          )}
        </Droppable>
      </DragDropContext>
      {context.length === 0 && !props.readonly && (
        <ToolButton
          icon={<Icons.AddIcon />}
          bordered
          text={strings.Context.Add}
          className={styles.addContext}
          onClick={() => change((ctx) => void ctx.push(makeMessage({ role: "user", content: "", date: "" })))}
        />
      )}
    </div>
  );
}
