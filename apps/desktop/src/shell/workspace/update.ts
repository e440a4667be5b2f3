// The update offer the workspace shows. Checking for updates is not wired to the host yet, so
// nothing is ever offered; the workspace takes any check with this shape.

export interface UpdateOffer {
  version: string;
  /** Downloads, installs and relaunches; rejects with the reason when it cannot. */
  apply(): Promise<void>;
}

export type UpdateCheck = () => Promise<UpdateOffer | null>;

export const checkForUpdate: UpdateCheck = async () => null;
