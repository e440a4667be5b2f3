// The attachments of the next message: each one is uploaded (a file the page has) or imported by
// the kernel (a path the host gave) as soon as it is added, and shown as a chip with its state
// until the message is sent or the chip removed.
import type { KernelClient, UploadFile } from "../kernel/client";
import type { AttachmentRef } from "../kernel/records";
import { errorMessage } from "../kernel/errors";
import { baseName } from "./format";

export type UploadKernel = Pick<KernelClient, "uploadAttachment" | "importAttachment">;

export interface PendingAttachment {
  key: string;
  name: string;
  uploading: boolean;
  error?: string;
  path?: string;
  mime?: string;
  size?: number;
}

/** An attachment the kernel has stored: what a turn refers to. */
export type ReadyAttachment = PendingAttachment & { path: string };

/** What a turn sends of an attachment: its reference, nothing of the chip. */
export function attachmentRef(a: ReadyAttachment): AttachmentRef {
  const ref: AttachmentRef = { path: a.path, name: a.name };
  if (a.mime !== undefined) ref.mime = a.mime;
  if (a.size !== undefined) ref.size = a.size;
  return ref;
}

export class PendingUploads {
  private list: readonly PendingAttachment[] = [];
  private counter = 0;

  /** `changed` hears every new list; the list itself is never changed in place. */
  constructor(
    private readonly client: UploadKernel,
    private readonly changed: (list: readonly PendingAttachment[]) => void,
  ) {}

  get items(): readonly PendingAttachment[] {
    return this.list;
  }

  /** Whether some attachment is still on its way. */
  get busy(): boolean {
    return this.list.some((a) => a.uploading);
  }

  /** The stored attachments, without failed ones. */
  ready(): ReadyAttachment[] {
    return this.list.filter((a): a is ReadyAttachment => !!a.path && !a.error);
  }

  /** Files the user gave (picker, drop, paste): uploaded one by one. */
  addFiles(files: readonly UploadFile[]): Promise<void> {
    const list = [...files];
    return this.storeEach(
      list,
      list.map((f) => f.name || "imagen.png"),
      (f) => this.client.uploadAttachment(f),
    );
  }

  /** Paths the host gave (native picker, native drop): imported by the kernel from disk. */
  importPaths(paths: readonly string[]): Promise<void> {
    const list = paths.filter((p) => typeof p === "string" && p !== "");
    return this.storeEach(list, list.map(baseName), (p) => this.client.importAttachment(p));
  }

  remove(key: string): void {
    this.replace(this.list.filter((a) => a.key !== key));
  }

  clear(): void {
    if (this.list.length > 0) this.replace([]);
  }

  private replace(list: readonly PendingAttachment[]): void {
    this.list = list;
    this.changed(list);
  }

  private settle(key: string, patch: Partial<PendingAttachment>): void {
    // A chip removed meanwhile stays removed.
    if (!this.list.some((a) => a.key === key)) return;
    this.replace(this.list.map((a) => (a.key === key ? { ...a, ...patch, uploading: false } : a)));
  }

  private async storeEach<T>(items: T[], names: string[], store: (item: T) => Promise<AttachmentRef>): Promise<void> {
    if (items.length === 0) return;
    const keys = names.map(() => "f" + ++this.counter);
    this.replace([...this.list, ...names.map((name, i) => ({ key: keys[i], name, uploading: true }))]);
    for (let i = 0; i < items.length; i++) {
      try {
        const ref = await store(items[i]);
        const patch: Partial<PendingAttachment> = {};
        if (ref && typeof ref === "object") {
          if (typeof ref.path === "string") patch.path = ref.path;
          if (typeof ref.name === "string" && ref.name !== "") patch.name = ref.name;
          if (typeof ref.mime === "string") patch.mime = ref.mime;
          if (typeof ref.size === "number") patch.size = ref.size;
        }
        this.settle(keys[i], patch);
      } catch (e) {
        this.settle(keys[i], { error: errorMessage(e) });
      }
    }
  }
}
