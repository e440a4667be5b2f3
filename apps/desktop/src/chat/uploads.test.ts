import { describe, expect, it } from "vitest";
import { KernelError } from "../kernel/errors";
import type { AttachmentRef } from "../kernel/records";
import { attachmentRef, PendingUploads, type PendingAttachment, type UploadKernel } from "./uploads";

/** A kernel whose answers the test releases one by one, failures included. */
function rig() {
  const waiting: { op: string; arg: unknown; settle: (answer: AttachmentRef | Error) => void }[] = [];
  const call = (op: string, arg: unknown) =>
    new Promise<AttachmentRef>((resolve, reject) =>
      waiting.push({ op, arg, settle: (answer) => (answer instanceof Error ? reject(answer) : resolve(answer)) }),
    );
  const client: UploadKernel = {
    uploadAttachment: (file) => call("upload", file),
    importAttachment: (path) => call("import", path),
  };
  const lists: (readonly PendingAttachment[])[] = [];
  const uploads = new PendingUploads(client, (list) => lists.push(list));
  /** Answers the oldest waiting call and lets the uploads carry on. */
  const answer = async (result: AttachmentRef | Error) => {
    waiting.shift()!.settle(result);
    await new Promise((r) => setTimeout(r, 0));
  };
  const chips = () => uploads.items.map(({ key: _key, ...rest }) => rest);
  return { uploads, waiting, answer, lists, chips };
}

describe("pending uploads", () => {
  it("shows every chip at once as uploading, stores them one by one, and keeps the kernel's name, type and size", async () => {
    const r = rig();
    const done = r.uploads.addFiles([new File(["hello"], "notes.md"), new File(["png"], "")]);
    expect(r.chips()).toEqual([
      { name: "notes.md", uploading: true },
      { name: "imagen.png", uploading: true },
    ]);
    expect(r.uploads.busy).toBe(true);
    // One at a time: the second waits for the first.
    expect(r.waiting.map((w) => w.op)).toEqual(["upload"]);
    await r.answer({ path: "/up/notes.md", name: "notes.md", mime: "text/markdown", size: 5 });
    await r.answer({ path: "/up/archivo", name: "archivo", size: 3 });
    await done;
    expect(r.chips()).toEqual([
      { name: "notes.md", uploading: false, path: "/up/notes.md", mime: "text/markdown", size: 5 },
      { name: "archivo", uploading: false, path: "/up/archivo", size: 3 },
    ]);
    expect(r.uploads.busy).toBe(false);
    // Every change is a new list; none was changed in place.
    expect(new Set(r.lists).size).toBe(r.lists.length);
  });

  it("imports host paths under their base name, skips empty ones, and keeps a failure on its chip", async () => {
    const r = rig();
    const done = r.uploads.importPaths(["", "/home/u/missing.pdf", "/home/u/a.txt"]);
    expect(r.waiting.map((w) => [w.op, w.arg])).toEqual([["import", "/home/u/missing.pdf"]]);
    await r.answer(new KernelError(400, "error", "no such file"));
    // An answer without a usable name keeps the chip's own.
    await r.answer({ path: "/att/a.txt", name: "" } as AttachmentRef);
    await done;
    expect(r.chips()).toEqual([
      { name: "missing.pdf", uploading: false, error: "no such file" },
      { name: "a.txt", uploading: false, path: "/att/a.txt" },
    ]);
    expect(r.uploads.ready().map((a) => a.name)).toEqual(["a.txt"]);
  });

  it("keeps a chip removed while it uploads removed when its answer comes", async () => {
    const r = rig();
    const done = r.uploads.addFiles([new File(["x"], "a.txt")]);
    r.uploads.remove(r.uploads.items[0].key);
    await r.answer({ path: "/up/a.txt", name: "a.txt" });
    await done;
    expect(r.uploads.items).toEqual([]);
    expect(r.uploads.busy).toBe(false);
  });

  it("reduces a ready attachment to its reference", () => {
    expect(attachmentRef({ key: "f1", name: "a.png", uploading: false, path: "/up/a.png", mime: "image/png", size: 9 })).toEqual({
      path: "/up/a.png",
      name: "a.png",
      mime: "image/png",
      size: 9,
    });
    expect(attachmentRef({ key: "f2", name: "b", uploading: false, path: "/up/b" })).toEqual({ path: "/up/b", name: "b" });
  });
});
