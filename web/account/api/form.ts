// The backend's form service: parsing, templates, profiles, fill records,
// field matching and export.

import { backendDelete, backendGet, backendRequest, buildQuery, jsonBody } from "../request";

type Rec = Record<string, unknown>;
type Id = string | number;

export interface FormListFilter {
  page?: number;
  pageSize?: number;
  q?: string;
  category?: string;
  status?: string;
}

/** List, create, update and delete of one collection under /form. */
function collection(path: string, filterKeys: Array<"q" | "category" | "status">) {
  return {
    list: (filter: FormListFilter = {}): Promise<Rec> => {
      const { page = 1, pageSize = 50 } = filter;
      return backendGet(path + buildQuery([["page", page], ["pageSize", pageSize], ...filterKeys.map((k) => [k, filter[k]] as [string, string | undefined])]));
    },
    create: (item: Rec): Promise<Rec> => backendRequest(path, jsonBody("POST", item)),
    update: (id: Id, item: Rec): Promise<Rec> => backendRequest(`${path}/${id}`, jsonBody("PATCH", item)),
    remove: (id: Id): Promise<void> => backendDelete(`${path}/${id}`),
  };
}

const templates = collection("/form/templates", ["q", "category"]);
const profiles = collection("/form/profiles", ["q", "category"]);
const records = collection("/form/records", ["status"]);

export function parseFormFillFile(body: Rec): Promise<Rec> {
  return backendRequest("/form/parse", jsonBody("POST", body));
}

export const listFormTemplates = templates.list;
export const createFormTemplate = templates.create;
export const updateFormTemplate = templates.update;
export const deleteFormTemplate = templates.remove;

export const listFormProfiles = profiles.list;
export const createFormProfile = profiles.create;
export const updateFormProfile = profiles.update;
export const deleteFormProfile = profiles.remove;

export const listFormRecords = records.list;
export const createFormRecord = records.create;
export const updateFormRecord = records.update;
export const deleteFormRecord = records.remove;

export function matchFormFields(body: Rec): Promise<Rec> {
  return backendRequest("/form/match", jsonBody("POST", body));
}

export function exportFormRecord(id: Id, body: Rec): Promise<Rec> {
  return backendRequest(`/form/records/${id}/export`, jsonBody("POST", body));
}
